/*
 * Carries one encode from the opened input to the closed output and the printed summary. RunEncode
 * pulls pictures from a FrameSource, repacks planar 4:2:2 for the encoder, and sends what each
 * call returns through Emit, which counts bytes and picture headers before writing. It reads one
 * picture ahead, because the encoder is told along with a picture that it is the last. After that
 * the encoder is called without pictures until it reports itself drained.
 */
#include "encode_run.h"

#include "frame_source.h"

#include "media_files/board_layout.h"
#include "media_files/output_file.h"
#include "media_files/progress.h"
#include "mpeg_video_encoder/kernels/kernel_choice.h"
#include "mpeg_video_encoder/mpeg_video_encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kr4venc {
namespace {

struct EncoderDeleter {
  // The destroy function takes the address of a pointer, so it gets that of this by-value
  // parameter.
  void operator()(venc::MpegVideoEncoder* encoder) const {
    venc::DestroyMpegVideoEncoder(&encoder);
  }
};
using EncoderPtr = std::unique_ptr<venc::MpegVideoEncoder, EncoderDeleter>;

// Code 2 has no case of its own: it shares 4:3 with the default.
double AspectRatio(int code) {
  switch (code) {
    case 1:
      return 1.0;
    case 3:
      return 16.0 / 9.0;
    case 4:
      return 2.21;
    default:
      return 4.0 / 3.0;
  }
}

// Coded size from the delivered size and the size code.
void CodedSize(int sizeCode, int width, int height, int& codedWidth, int& codedHeight) {
  // A 352x288 source becomes 704x576 with code 4, 352x576 with 6 and 704x288 with 7; other codes
  // keep its size.
  codedWidth = sizeCode == 4 || sizeCode == 7 ? 2 * width : width;
  codedHeight = sizeCode == 4 || sizeCode == 6 ? 2 * height : height;
}

// Ip: progressive; It and Ib: interlaced; without the tag (or Im) pictures
// below 480 lines are taken as progressive.
bool ProgressiveInput(const FrameSource& source) {
  // Raw input carries no tag and so falls to the default: 288 lines count as progressive, 576 as
  // interlaced.
  switch (source.Interlace()) {
    case media::Interlace::kProgressive:
      return true;
    case media::Interlace::kTopFieldFirst:
    case media::Interlace::kBottomFieldFirst:
      return false;
    default:
      return source.Height() < 480;
  }
}

bool OpenEncoder(venc::MpegVideoEncoder& encoder, const Options& o, const FrameSource& source,
                 bool native, std::int32_t& deliveredWidth, std::int32_t& deliveredHeight) {
  int width = 0, height = 0;
  CodedSize(o.sizeCode, source.Width(), source.Height(), width, height);
  // Whether the stream is coded as 4:2:2 is separate from whether the input is: 4:2:2 input for
  // MPEG-1 or for a disc form still arrives as native, but with this false.
  const bool chroma422 = o.mpeg == 2 && source.Is422() && o.form == "none";
  const std::int32_t fixed[3] = {o.quant, o.quant, o.quant};
  // The control numbers come from ParseControl: 0 cbr, 1 vbr, 2 cq, 3 fixed. Only vbr and cq pass
  // a peak rate of their own, which falls back to the bit rate when none is set.
  const bool variable = o.control == 1 || o.control == 2;
  const long long maxRate = o.maxRate > 0 ? o.maxRate : o.bitRate;
  encoder.SetPreFilterWeight(o.preFilter ? 84 : 0);
  encoder.SetPreFilterLimit(o.preFilter ? 64 : 0);
  deliveredWidth = source.Width();
  deliveredHeight = source.Height();
  const bool topFieldFirst = source.Interlace() != media::Interlace::kBottomFieldFirst;
  // Fixed control is passed with the same control number as cbr, 0; the argument after the MPEG-2
  // flag, 0 for fixed and 1 otherwise, tells them apart.
  return encoder.Open(width, height, 0, o.mpeg == 2, o.control == 3 ? 0 : 1,
                      ProgressiveInput(source), topFieldFirst, 1, 0, native, chroma422, fixed,
                      o.control == 3 ? 0 : o.control, static_cast<std::int32_t>(o.bitRate),
                      static_cast<std::int32_t>(variable ? maxRate : o.bitRate),
                      static_cast<float>(source.Fps()), o.n, o.m, o.closedGop, 0, 1, o.effort * 16,
                      nullptr, chroma422 ? 0 : 4, chroma422 ? 5 : 8, o.form == "dvd",
                      o.form == "svcd", o.form == "vcd", AspectRatio(o.aspect), o.preFilter != 0, 0,
                      0, &deliveredWidth, &deliveredHeight, nullptr);
}

struct Totals {
  long long pictures = 0;  // handed to the encoder
  long long coded = 0;     // picture headers in the stream
  long long bytes = 0;
  // All ones, since zeros here would make a stream that begins 01 00 look like the end of a start
  // code.
  std::uint32_t lastBytes =
      0xFFFFFFFF;  // the stream's last bytes, for a start code cut across writes
};

// Counts the picture start code 00 00 01 00 in one write, including a code split between writes:
// if one write ends in 00 00 01 and the next begins with 00, the first byte step below completes
// it. Codes that end in the first three bytes are found by the byte steps, later ones by the
// search, so none is counted twice.
void CountPictureHeaders(const std::uint8_t* data, std::int32_t size, Totals& totals) {
  // A start code across the last write takes byte steps; the rest is searched for.
  const std::int32_t head = std::min(size, 3);
  for (std::int32_t i = 0; i < head; ++i) {
    totals.lastBytes = totals.lastBytes << 8 | data[i];
    if (totals.lastBytes == 0x00000100) ++totals.coded;
  }
  // By the code's rare 1 byte: a byte search runs far faster than a string search.
  const std::uint8_t* last = data + std::max(size - 1, 0);  // a code's 1 lies before its last byte
  // Starting at the third byte keeps one[-2] inside the data, and stopping before the last byte
  // does the same for one[1]. With fewer than four bytes the loop does not run.
  for (const std::uint8_t* one = data + std::min(size, 2); one < last; ++one) {
    one =
        static_cast<const std::uint8_t*>(std::memchr(one, 1, static_cast<std::size_t>(last - one)));
    if (one == nullptr) break;
    if (one[-2] == 0 && one[-1] == 0 && one[1] == 0) ++totals.coded;
  }
  // Leaves the last four bytes for the next call. Starting no earlier than head keeps a short
  // write from feeding a byte twice: of 5 bytes, the first 3 went in above and only 2 are added
  // here.
  for (std::int32_t i = std::max(head, size - 4); i < size; ++i)
    totals.lastBytes = totals.lastBytes << 8 | data[i];
}

// Takes only the first `written` bytes of the buffer, which is larger than what one call usually
// fills and is reused for the next.
bool Emit(media::OutputFile& out, const std::vector<std::uint8_t>& buffer, std::int32_t written,
          Totals& totals, std::string& message) {
  totals.bytes += written;
  CountPictureHeaders(buffer.data(), written, totals);
  return out.Write(buffer.data(), static_cast<std::size_t>(written), message);
}

}  // namespace

int RunEncode(const Options& o, std::string& message) {
  FrameSource source;
  if (!source.Open(o, message)) return 2;
  const bool native = source.Is422();
  // The board layout groups 16 pixels at a time; a width of 360 would leave 8 over.
  if (native && source.Width() % 16 != 0) {
    message = "4:2:2 input needs a width that is a multiple of 16";
    return 2;
  }
  // Level 0 and an empty instruction set name mean no override. Both are settled before the
  // encoder is created.
  if (o.level != 0) venc::SetKernelLevelOverride(o.level);
  if (!o.isa.empty()) {
    venc::Isa isa;
    // Apply has already limited the name to scalar, sse2 or avx2.
    venc::ParseIsa(o.isa.c_str(), &isa);
    venc::SetKernelIsaOverride(static_cast<int>(isa));
  }
  venc::MpegVideoEncoder* raw = nullptr;
  venc::CreateMpegVideoEncoder(&raw);
  EncoderPtr encoder(raw);
  std::int32_t deliveredWidth = 0, deliveredHeight = 0;
  if (!encoder || !OpenEncoder(*encoder, o, source, native, deliveredWidth, deliveredHeight)) {
    message = "the encoder refuses this configuration";
    return 2;
  }
  media::OutputFile out;
  // Opened only now, so that an unreadable header or a refused configuration returns before the
  // output path is touched.
  if (!out.Open(o.output, message)) return 1;
  const auto started = std::chrono::steady_clock::now();
  // Four bytes for each source pixel plus 4 MiB: 5853184 bytes for 720x576. At the largest size
  // FrameSource accepts, 4096x4096, the total still fits the 32-bit size passed to the encoder.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(4 * source.Width() * source.Height()) +
                                   (4 << 20));
  std::vector<std::uint8_t> board;
  Totals totals;
  FrameSource::Read next = source.Next(message);
  if (next == FrameSource::Read::Error) return 2;
  if (next == FrameSource::Read::End) {
    message =
        "no picture in " + o.input + (source.Warning().empty() ? "" : ": " + source.Warning());
    return 2;
  }
  std::uint8_t drained = 0;
  std::int32_t written = 0, ignored = 0, repeats = 0;
  std::uint8_t time[8];
  // The encoder reads a progressive picture's lines in order, an interlaced one field after field.
  const bool fieldsApart = media::BoardFieldsApart(source.Height()) && !ProgressiveInput(source);
  std::vector<std::uint8_t> current;
  media::Progress progress("kr4venc");
  while (next == FrameSource::Read::Picture) {
    // Taken before the next read, which would otherwise overwrite it: TakePicture either points
    // into the mapped file or swaps the buffer out into `current`.
    const std::uint8_t* picture = source.TakePicture(current);
    next = source.Next(message);
    if (next == FrameSource::Read::Error) return 2;
    // The read ahead is what reveals that the picture just taken is gone, so this has to be asked
    // after Next and before the picture is touched.
    const bool lost = source.Lost();
    if (lost && totals.pictures == 0) {
      message = "no picture in " + o.input + ": " + source.Warning();
      return 2;
    }
    // A picture cut off with the file cannot be coded: the one before stands in as the last.
    if (lost) picture = nullptr;
    const bool have = next == FrameSource::Read::Picture;
    // Only planar 4:2:2 is repacked; 4:2:0 and pictures already in the board layout go to the
    // encoder as they were read.
    if (native && !source.IsBoardLayout() && !lost) {
      const int w = source.Width(), h = source.Height();
      const std::uint8_t* cb = picture + static_cast<std::size_t>(w) * h;
      board.resize(media::BoardPictureBytes(w, h));
      media::PackBoardLayout(picture, cb, cb + static_cast<std::size_t>(w / 2) * h, w, h,
                             fieldsApart, board.data());
      picture = board.data();
    }
    // Time in 90 kHz units, worked out from the picture count rather than summed, so rounding does
    // not build up: at 25 pictures a second, picture 3 gets 10800. The call takes it as a low and
    // a high 32-bit half.
    const auto t90 =
        static_cast<std::uint64_t>(static_cast<double>(totals.pictures) * 90000.0 / source.Fps());
    if (!encoder->EncodePicture(picture, deliveredWidth, deliveredHeight, 0, 0, lost ? 1 : 0,
                                static_cast<std::uint32_t>(t90),
                                static_cast<std::uint32_t>(t90 >> 32), have ? 0 : 1, &drained,
                                buffer.data(), static_cast<std::int32_t>(buffer.size()), &written,
                                time, &ignored, &ignored, 3, &repeats)) {
      message = "encoding failed at picture " + std::to_string(totals.pictures);
      return 1;
    }
    if (!Emit(out, buffer, written, totals, message)) return 1;
    ++totals.pictures;
    if (progress.Due()) progress.Show(std::to_string(totals.pictures) + " pictures");
  }
  // The last call above may have drained the encoder already; otherwise each call here, with no
  // picture and the end flag set, can hand out more of the stream.
  while (!drained) {
    if (!encoder->EncodePicture(nullptr, 0, 0, 0, 0, 0, 0, 0, 1, &drained, buffer.data(),
                                static_cast<std::int32_t>(buffer.size()), &written, time, &ignored,
                                &ignored, 3, &repeats)) {
      message = "encoding failed while draining";
      return 1;
    }
    if (!Emit(out, buffer, written, totals, message)) return 1;
  }
  progress.End();
  // Closed before the summary, so a failure reported at closing ends the run with code 1 and no
  // figures.
  if (!out.Close(message)) return 1;
  // A clip cut inside a picture is coded to its last whole one, and the run says so.
  if (!source.Warning().empty())
    std::fprintf(
        stderr, "kr4venc: %s: %s\n", o.input.c_str(),
        media::PicturesEndNote(source.Fps(), source.PicturesRead(), source.Warning()).c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Average over the playing time: 600000 bytes in 25 pictures at 25 a second give 4800000 bit/s.
  // At least one picture has been counted by now, since empty input returned earlier.
  const double rate =
      static_cast<double>(totals.bytes) * 8.0 * source.Fps() / static_cast<double>(totals.pictures);
  std::printf("kr4venc: %lld pictures read, %lld coded, %lld bytes, %.0f bit/s, %.2f s\n",
              source.PicturesRead(), totals.coded, totals.bytes, rate, seconds);
  return 0;
}

}  // namespace kr4venc
