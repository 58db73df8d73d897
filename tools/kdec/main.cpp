// kdec: decodes an MPEG-1 or MPEG-2 video elementary stream through the playback decoder and
// writes its pictures in display order.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kalemdec/decoder/kernels/kernel_level.h"
#include "kalemdec/decoder/mpeg_video_decoder.h"
#include "media_files/input_file.h"
#include "media_files/progress.h"
#include "media_files/standard_streams.h"
#include "options.h"
#include "picture_count.h"
#include "picture_sink.h"

namespace kdec {
namespace {

constexpr const char* kTakeVideoOut =
    ", not a video elementary stream: take its video out with splitter_dump FILE OUTDIR, then "
    "decode the video pin's file, OUTDIR/N-video.bin";

// How a run ended: 0 every picture decoded, 1 failed to write or pictures lost, 2 the input
// was refused.
struct RunResult {
  int code = 0;
  std::string message;
  long pictures = 0;
  long frames = 0;  // written: more than the pictures where fields repeat
};

constexpr size_t kBlockBytes = 1 << 18;

class DecodeRun {
 public:
  DecodeRun(const Options& options, kalem::MpegVideoDecoder* decoder)
      : options_(options), decoder_(decoder), sink_(MakeSink(options.format, options.output)) {}

  // Reads the input in blocks as the decoder takes it: a long stream never sits whole in
  // memory, and reading overlaps nothing the decoder waits for.
  RunResult Run(std::istream& in) {
    std::vector<uint8_t> block(kBlockBytes);
    size_t position = 0, held = 0;
    int64_t offset = 0;  // of the block in the stream
    while (result_.code == 0) {
      if (position == held) {
        offset += static_cast<int64_t>(held);
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        held = static_cast<size_t>(in.gcount());
        position = 0;
        if (in.bad()) Fail(2, "the input cannot be read");
        if (held == 0) break;
        if (const char* kind = offset == 0 ? media::MultiplexKind(block.data(), held) : nullptr) {
          Fail(2, std::string("a ") + kind + kTakeVideoOut);
          break;
        }
        count_.Scan(block.data(), held);
        if (offset == 0) {
          padding_ = PaddingFor(block.data(), held);
          decoder_->SetBufferLayout(static_cast<uint32_t>(padding_), 0);
        }
      }
      kalem::DecoderInputRecord record;
      record.data = block.data() + position;
      record.length = static_cast<uint32_t>(
          std::min<size_t>(static_cast<size_t>(options_.chunk), held - position));
      uint32_t consumed = 0;
      const int32_t status = decoder_->Decode(&record, &consumed, 0);
      position += consumed;
      const long before = result_.pictures;
      Drain();
      const std::string at = std::to_string(offset + static_cast<int64_t>(position));
      const uint64_t slices = decoder_->GetDamagedSlices();
      const bool sliceDamaged = slices > damagedSlices_;
      damagedSlices_ = slices;
      if (sliceDamaged) Warn("a damaged slice ends before byte " + at);
      const uint64_t headers = decoder_->GetDamagedHeaders();
      const bool headerDropped = headers > damagedHeaders_;
      damagedHeaders_ = headers;
      if (headerDropped) Warn("the stream is refused at byte " + at);
      if (status != kalem::kDecS_OK) {
        Warn("the stream is refused at byte " + at);
        // As the filter drops the sample it could not take: the rest of this piece.
        if (consumed == 0) position += record.length;
      } else if (consumed == 0 && result_.pictures == before) {
        Fail(2, "the decoder takes no more bytes at " + at);
      }
      if (result_.pictures > before && !sliceDamaged) damaged_ = false;
    }
    kalem::DecoderInputRecord end;
    uint32_t consumed = 0;
    decoder_->Decode(&end, &consumed, 1);
    Drain();
    std::string error;
    if (began_ && !sink_->Close(error) && result_.code == 0) Fail(1, error);
    const long lost = count_.Frames() - result_.pictures;
    if (result_.code == 0 && result_.pictures == 0) Fail(2, "no MPEG video pictures in it");
    if (result_.code == 0 && lost > 0) {
      Fail(1, std::to_string(lost) + " of " + std::to_string(count_.Frames()) + " pictures lost");
    }
    return result_;
  }

 private:
  void Fail(int code, const std::string& message) {
    if (result_.code != 0) return;
    result_.code = code;
    result_.message = message;
  }

  // The decoder dropped a unit it refused, or abandoned a slice it could not decode, and goes
  // on; one warning per damaged stretch, which ends with the next picture out undamaged.
  void Warn(const std::string& what) {
    if (damaged_) return;
    damaged_ = true;
    std::fprintf(stderr, "kdec: %s: %s; decoding goes on\n", options_.input.c_str(), what.c_str());
  }

  void Drain() {
    for (;;) {
      const kalem::PictureDescriptor* picture = nullptr;
      int64_t number = 0;
      uint32_t last = 0;
      if (decoder_->GetPicture(&picture, &number, &last) != kalem::kDecS_OK || !picture) return;
      std::string error;
      // The size is the one of the sequence this picture belongs to, not of the first one.
      const kalem::SequenceHeaderInfo* header = nullptr;
      const kalem::SequenceExtensionInfo* extension = nullptr;
      const kalem::SequenceDisplayInfo* display = nullptr;
      decoder_->GetSequenceHeaderInfo(&header);
      decoder_->GetSequenceExtensionInfo(&extension);
      decoder_->GetSequenceDisplayInfo(&display);
      PictureFormat format = FormatOf(*header, *extension, *display, *picture);
      format.padding = padding_;
      if (!began_) {
        began_ = true;
        format_ = last_ = format;
        if (!sink_->Begin(format, error)) Fail(1, error);
      }
      if (result_.code != 0) continue;
      if (!Fits(*picture, format)) continue;
      const int fields = 2 + picture->repeatedFields;
      PictureFormat layout = format;
      if (!format.SameSize(format_)) {
        picture = scaler_.Scale(*picture, format, format_, error);
        layout = format_;
        layout.padding = 0;
      }
      if (picture == nullptr) {
        Fail(1, error);
        continue;
      }
      if (Write(*picture, layout, fields)) ++result_.pictures;
      if (progress_.Due()) progress_.Show(std::to_string(result_.pictures) + " pictures");
    }
  }

  // The output runs at the sequence's frame rate, as the stream is shown: a picture whose
  // repeat_first_field shows it for more fields (film with pulldown) is written again for
  // each frame it starts, so the file lasts as long as the stream plays.
  bool Write(const kalem::PictureDescriptor& picture, const PictureFormat& layout, int fields) {
    fields_ += fields;
    std::string error;
    while (result_.frames < (fields_ + 1) / 2) {
      if (!sink_->Write(picture, layout, error)) {
        Fail(1, error);
        return false;
      }
      ++result_.frames;
    }
    return true;
  }

  // Each picture is a whole one of its sequence's size. The output holds pictures of the
  // first size: where the size changes, one line says so, and the pictures go on scaled.
  bool Fits(const kalem::PictureDescriptor& picture, const PictureFormat& format) {
    const std::string at = " at picture " + std::to_string(result_.pictures);
    if (picture.outputBase == nullptr || picture.allocationSize < DecodedBytes(format)) {
      Fail(2, "the decoder hands out fewer bytes than a " + Size(format) + " picture" + at);
      return false;
    }
    if (!format.SameSize(last_)) {
      progress_.End();
      std::fprintf(stderr, "kdec: %s: the picture size changes from %s to %s%s; written at %s\n",
                   options_.input.c_str(), Size(last_).c_str(), Size(format).c_str(), at.c_str(),
                   Size(format_).c_str());
    }
    if (!format.SameAspect(last_)) {
      std::fprintf(stderr, "kdec: %s: the pixel aspect changes from %s to %s%s; written as %s\n",
                   options_.input.c_str(), last_.AspectText().c_str(), format.AspectText().c_str(),
                   at.c_str(), format_.AspectText().c_str());
    }
    last_ = format;
    return true;
  }
  static std::string Size(const PictureFormat& f) {
    return f.SizeText() + (f.chroma422 ? " 4:2:2" : "");
  }

  const Options& options_;
  kalem::MpegVideoDecoder* decoder_;
  std::unique_ptr<PictureSink> sink_;
  PictureFormat format_;  // the output's
  PictureFormat last_;    // of the last picture
  PictureScaler scaler_;
  media::Progress progress_{"kdec"};
  bool began_ = false;
  RunResult result_;
  PictureCount count_;    // the stream's pictures as read
  bool damaged_ = false;  // in a stretch the decoder refused or found damaged
  uint64_t damagedSlices_ = 0, damagedHeaders_ = 0;
  long fields_ = 0;  // the fields the pictures written so far are shown for
  int padding_ = 0;  // the decoder's extra line bytes
};

}  // namespace
}  // namespace kdec

int main(int argc, char** argv) {
  media::OwnStandardStreams("kdec");
  kdec::Options options;
  std::string error;
  if (!kdec::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kdec: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s\n%s", kdec::kUsage, kdec::kHelp);
    return 0;
  }
  const std::unique_ptr<std::istream> in = media::OpenInput(options.input, error);
  if (!in) {
    std::fprintf(stderr, "kdec: %s\n", error.c_str());
    return 2;
  }
  if (options.level >= 0) kalem::SetDecoderLevelOverride(options.level);
  kalem::MpegVideoDecoder* decoder = nullptr;
  if (!kalem::CreateMpegVideoDecoder(&decoder)) {
    std::fprintf(stderr, "kdec: no memory for the decoder\n");
    return 1;
  }
  // Each picture is written before the next is decoded: three pictures are enough, and the
  // few planes stay in the caches, where a queue's many would be written cold.
  decoder->SetFrameStoreKind(1);
  const auto start = std::chrono::steady_clock::now();
  const kdec::RunResult result = kdec::DecodeRun(options, decoder).Run(*in);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kalem::DestroyMpegVideoDecoder(&decoder);
  if (result.code != 0) {
    std::fprintf(stderr, "kdec: %s: %s (%ld pictures written)\n", options.input.c_str(),
                 result.message.c_str(), result.pictures);
    return result.code;
  }
  std::printf("kdec: %ld pictures in %.3f s", result.pictures, seconds);
  if (result.frames != result.pictures)
    std::printf(", written as %ld frames with their repeated fields", result.frames);
  std::printf("\n");
  return 0;
}
