// The interface object's contract, brightness and contrast, and the core's answers to
// streams it must refuse or mend: 4:4:4, forbidden f_codes, a stream with or without its end
// code, a new sequence, input cut inside a unit.
#include "kalemdec/decoder/mpeg_video_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kalem {
namespace {

// A small MPEG-2 stream of ffmpeg's: I and P pictures with B pictures between.
std::vector<uint8_t> FfmpegStream(const std::string& options) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kalemdec_" + std::to_string(getpid()) + ".m2v");
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 "
      "-c:v mpeg2video -bf 2 -g 6 -q:v 6 " +
      options + " '" + path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(path);
  return bytes;
}

// Offsets of the bytes after each start code of the value.
std::vector<size_t> After(const std::vector<uint8_t>& s, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code) at.push_back(i + 4);
  }
  return at;
}

class Decoder {
 public:
  Decoder() { EXPECT_TRUE(CreateMpegVideoDecoder(&d_)); }
  ~Decoder() { DestroyMpegVideoDecoder(&d_); }
  MpegVideoDecoder* operator->() { return d_; }

  // Status of the whole stream in one piece, then the pictures after the end of data.
  // chunk 0 hands over the whole rest each time; otherwise at most chunk bytes a call.
  int32_t DecodeAll(const std::vector<uint8_t>& stream, int* pictures, size_t chunk = 0) {
    int32_t status = kDecS_OK;
    for (size_t at = 0; at < stream.size();) {
      DecoderInputRecord record;
      record.data = stream.data() + at;
      const size_t rest = stream.size() - at;
      record.length = static_cast<uint32_t>(chunk == 0 ? rest : std::min(chunk, rest));
      uint32_t consumed = 0;
      status = d_->Decode(&record, &consumed, 0);
      *pictures += Drain();
      if (status != kDecS_OK) break;
      at += consumed;
    }
    DecoderInputRecord end;
    uint32_t consumed = 0;
    d_->Decode(&end, &consumed, 1);
    *pictures += Drain();
    return status;
  }

  int Drain() {
    int count = 0;
    const PictureDescriptor* p = nullptr;
    int64_t number = 0;
    uint32_t last = 0;
    while (d_->GetPicture(&p, &number, &last) == kDecS_OK && p != nullptr) {
      if (kept_ != nullptr) kept_->emplace_back(p->outputBase, p->outputBase + keptBytes_);
      ++count;
    }
    return count;
  }

  // Every picture's first `bytes` output bytes.
  std::vector<std::vector<uint8_t>> Pictures(const std::vector<uint8_t>& stream, size_t bytes,
                                             size_t chunk = 0) {
    std::vector<std::vector<uint8_t>> pictures;
    kept_ = &pictures;
    keptBytes_ = bytes;
    int count = 0;
    EXPECT_EQ(DecodeAll(stream, &count, chunk), kDecS_OK);
    kept_ = nullptr;
    return pictures;
  }

 private:
  MpegVideoDecoder* d_ = nullptr;
  std::vector<std::vector<uint8_t>>* kept_ = nullptr;
  size_t keptBytes_ = 0;
};

// The pictures a whole stream gives with the frame store of that kind.
int PicturesWithStoreKind(const std::vector<uint8_t>& stream, uint32_t kind, size_t chunk = 0) {
  Decoder decoder;
  decoder->SetFrameStoreKind(kind);
  int pictures = 0;
  EXPECT_EQ(decoder.DecodeAll(stream, &pictures, chunk), kDecS_OK);
  return pictures;
}

TEST(MpegVideoDecoderTest, InterfaceContract) {
  Decoder decoder;
  MpegVideoDecoder* second = nullptr;
  ASSERT_TRUE(CreateMpegVideoDecoder(&second));
  MpegVideoDecoder* kept = second;
  EXPECT_FALSE(CreateMpegVideoDecoder(&second));
  EXPECT_EQ(second, kept);
  DestroyMpegVideoDecoder(&second);
  EXPECT_EQ(second, nullptr);

  uint32_t ready = 7;
  EXPECT_EQ(decoder->HasPicture(&ready), kDecE_UNEXPECTED);
  const SequenceHeaderInfo* info = nullptr;
  EXPECT_EQ(decoder->GetSequenceHeaderInfo(&info), kDecE_UNEXPECTED);

  const std::vector<uint8_t> stream = FfmpegStream("");
  const std::vector<uint8_t> headerOnly(stream.begin(),
                                        stream.begin() + After(stream, 0xB5)[0] - 4);
  EXPECT_EQ(decoder->Initialize(headerOnly.data(), static_cast<uint32_t>(headerOnly.size())),
            kDecS_FALSE);
  EXPECT_EQ(decoder->Initialize(stream.data(), 64), kDecE_INVALIDARG);
  decoder->ReleaseCore();
  EXPECT_EQ(decoder->Initialize(stream.data(), 64), kDecS_OK);
  ASSERT_EQ(decoder->GetSequenceHeaderInfo(&info), kDecS_OK);
  EXPECT_EQ(info->streamKind, 2u);

  DecoderInputRecord record;
  record.data = stream.data();
  record.length = static_cast<uint32_t>(After(stream, 0x00)[0]);  // the headers, no picture
  uint32_t consumed = 0;
  EXPECT_EQ(decoder->Decode(&record, &consumed, 0), kDecS_OK);
  PictureDescriptor dummy;
  const PictureDescriptor* picture = &dummy;
  int64_t number = 0;
  uint32_t last = 0;
  EXPECT_EQ(decoder->GetPicture(&picture, &number, &last), kDecS_FALSE);
  EXPECT_EQ(picture, nullptr);
}

TEST(MpegVideoDecoderTest, EveryPictureComesOutWithOrWithoutTheEndCode) {
  const std::vector<uint8_t> stream = FfmpegStream("");
  const std::vector<uint8_t> endCode{0, 0, 1, 0xB7};
  ASSERT_NE(std::vector<uint8_t>(stream.end() - 4, stream.end()), endCode);
  for (const bool withEnd : {true, false}) {
    Decoder decoder;
    std::vector<uint8_t> s = stream;
    if (withEnd) s.insert(s.end(), endCode.begin(), endCode.end());
    int pictures = 0;
    EXPECT_EQ(decoder.DecodeAll(s, &pictures), kDecS_OK);
    EXPECT_EQ(pictures, 6) << (withEnd ? "with" : "without") << " the end code";
  }
  for (const uint32_t kind : {0u, 1u}) {
    EXPECT_EQ(PicturesWithStoreKind(stream, kind), 6) << "frame store kind " << kind;
  }
}

// A second sequence of another size: the pictures of the first still come out, each read
// with the size the decoder reports while it is handed out.
TEST(MpegVideoDecoderTest, ASequenceOfAnotherSizeLosesNoPicture) {
  std::vector<uint8_t> stream = FfmpegStream("");
  const std::vector<uint8_t> second = FfmpegStream("-vf scale=96:64");
  stream.insert(stream.end(), second.begin(), second.end());
  // In 7-byte pieces the headers are read from the gathered unit, which must stay put while
  // the new size reconfigures the store.
  for (const uint32_t kind : {0u, 1u}) {
    for (const size_t chunk : {size_t{0}, size_t{7}}) {
      EXPECT_EQ(PicturesWithStoreKind(stream, kind, chunk), 12)
          << "frame store kind " << kind << ", pieces of " << chunk;
    }
  }
}

TEST(MpegVideoDecoderTest, BrightnessAndContrastChangeOnlyLuma) {
  const std::vector<uint8_t> stream = FfmpegStream("");
  constexpr size_t kLuma = 64 * 48, kBytes = kLuma * 3 / 2;
  const std::vector<std::vector<uint8_t>> plain = Decoder().Pictures(stream, kBytes);
  ASSERT_EQ(plain.size(), 6u);
  const int settings[][2] = {{40, -30}, {-128, 128}, {128, -128}, {-5, 77}};
  for (const auto& [brightness, contrast] : settings) {
    Decoder decoder;
    ASSERT_EQ(decoder->SetPictureAdjust(brightness, contrast), kDecS_OK);
    const std::vector<std::vector<uint8_t>> adjusted = decoder.Pictures(stream, kBytes);
    ASSERT_EQ(adjusted.size(), plain.size());
    int wrong = 0;
    for (size_t p = 0; p < plain.size(); ++p) {
      for (size_t i = 0; i < kBytes; ++i) {
        const double v = (plain[p][i] - 110.0) * (contrast + 128) / 128.0 + brightness + 110;
        const int expected = i < kLuma ? std::clamp(static_cast<int>(v), 0, 255) : plain[p][i];
        wrong += adjusted[p][i] != expected ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "brightness " << brightness << " contrast " << contrast;
  }
}

TEST(MpegVideoDecoderTest, FourFourFourIsRefusedCleanly) {
  std::vector<uint8_t> stream = FfmpegStream("-pix_fmt yuv422p");
  const size_t extension = After(stream, 0xB5)[0];
  ASSERT_EQ(stream[extension] >> 4, 1);  // the sequence extension
  stream[extension + 1] |= 0x06;         // chroma_format 3
  Decoder decoder;
  int pictures = 0;
  EXPECT_EQ(decoder.DecodeAll(stream, &pictures), 1);
  EXPECT_EQ(pictures, 0);
}

// A new sequence of a higher level after the first, with and without an end code between:
// nothing is left out as damage, every picture comes out, and the decoder ends at the new
// size, with either frame store and in small pieces.
TEST(MpegVideoDecoderTest, ANewSequenceOfAHigherLevelDecodesAtItsSize) {
  const std::vector<uint8_t> first = FfmpegStream("");
  const std::vector<uint8_t> second = FfmpegStream("-vf scale=1280:720");
  const auto level = [](const std::vector<uint8_t>& s) { return s[After(s, 0xB5)[0] + 1] >> 4; };
  ASSERT_EQ(level(first), 8);  // main
  ASSERT_LT(level(second), 8);
  for (const bool withEnd : {false, true}) {
    std::vector<uint8_t> stream = first;
    if (withEnd) stream.insert(stream.end(), {0, 0, 1, 0xB7});
    stream.insert(stream.end(), second.begin(), second.end());
    for (const uint32_t kind : {0u, 1u}) {
      for (const size_t chunk : {size_t{0}, size_t{997}}) {
        SCOPED_TRACE(testing::Message() << (withEnd ? "with" : "without") << " the end code, kind "
                                        << kind << ", pieces of " << chunk);
        Decoder decoder;
        decoder->SetFrameStoreKind(kind);
        int pictures = 0;
        EXPECT_EQ(decoder.DecodeAll(stream, &pictures, chunk), kDecS_OK);
        EXPECT_EQ(pictures, 12);
        EXPECT_EQ(decoder->GetDamagedHeaders(), 0u);
        const SequenceHeaderInfo* info = nullptr;
        ASSERT_EQ(decoder->GetSequenceHeaderInfo(&info), kDecS_OK);
        EXPECT_EQ(info->horizontalSize, 1280u);
        EXPECT_EQ(info->verticalSize, 720u);
      }
    }
  }
}

// One damaged byte in the size of a later sequence header: beyond the level its sequence
// extension declares, a new size with no sequence extension after it in an MPEG-2 stream, or
// beyond the constrained parameters an MPEG-1 header claims. The header is left out once,
// the sequence in use goes on, and every picture comes out as the undamaged stream gives it,
// with either frame store and in small pieces.
TEST(MpegVideoDecoderTest, ASequenceHeaderDamagedInItsSizeIsLeftOut) {
  struct Case {
    const char* name;
    std::string options;
    uint8_t width;           // the header's first byte: the upper 8 bits of its width
    bool extensionCodeLost;  // the sequence extension's start code damaged too
  };
  const std::string mpeg1 =
      "-g 3 -c:v mpeg1video -me_range 16 -b:v 300k -maxrate 300k -bufsize 320k";
  for (const Case& c : {Case{"mpeg2_beyond_its_level", "-g 3", 0x84, false},
                        Case{"mpeg2_without_its_extension", "-g 3", 0x06, true},
                        Case{"mpeg1_beyond_constrained_parameters", mpeg1, 0x84, false}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> clean = FfmpegStream(c.options);
    const std::vector<size_t> headers = After(clean, 0xB3);
    ASSERT_GE(headers.size(), 2u);
    std::vector<uint8_t> stream = clean;
    const size_t header = headers[1];
    ASSERT_EQ(stream[header], 0x04);  // 64 wide
    stream[header] = c.width;
    if (c.extensionCodeLost) {
      const size_t extension = After(stream, 0xB5)[2];  // after the second header's
      ASSERT_LT(extension - header, 16u);
      stream[extension - 2] = 2;
    }
    constexpr size_t kBytes = 64 * 48 * 3 / 2;
    const std::vector<std::vector<uint8_t>> expected = Decoder().Pictures(clean, kBytes);
    ASSERT_EQ(expected.size(), 6u);
    for (const uint32_t kind : {0u, 1u}) {
      for (const size_t chunk : {size_t{0}, size_t{7}}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << ", pieces of " << chunk);
        Decoder decoder;
        decoder->SetFrameStoreKind(kind);
        EXPECT_TRUE(decoder.Pictures(stream, kBytes, chunk) == expected);
        EXPECT_EQ(decoder->GetDamagedHeaders(), 1u);
        const SequenceHeaderInfo* info = nullptr;
        ASSERT_EQ(decoder->GetSequenceHeaderInfo(&info), kDecS_OK);
        EXPECT_EQ(info->horizontalSize, 64u);
      }
    }
  }
}

TEST(MpegVideoDecoderTest, ForbiddenFCodesFailTheirSlicesOnly) {
  const std::vector<uint8_t> clean = FfmpegStream("");
  for (const uint8_t fCode : {0x00, 0xFF}) {
    std::vector<uint8_t> stream = clean;
    for (size_t at : After(stream, 0xB5)) {
      if ((stream[at] >> 4) != 8) continue;  // picture coding extensions
      stream[at] = static_cast<uint8_t>(0x80 | (fCode & 0x0F));
      stream[at + 1] = fCode;
    }
    Decoder decoder;
    int pictures = 0;
    EXPECT_EQ(decoder.DecodeAll(stream, &pictures), kDecS_OK);
    EXPECT_EQ(pictures, 6) << "f_code " << int{fCode & 0x0F};
  }
}

// User data whose bytes end a piece in 00 01 after another byte: the byte that begins the
// next piece (here a sequence header's code value) must not pass for a start code.
TEST(MpegVideoDecoderTest, APieceEndingInZeroOneBeginsNoStartCode) {
  std::vector<uint8_t> stream = FfmpegStream("");
  const size_t group = After(stream, 0xB8)[0] - 4;
  const uint8_t userData[] = {0, 0, 1, 0xB2, 0x05, 0x00, 0x01, 0xB3, 0x05};
  stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(group), std::begin(userData),
                std::end(userData));
  const size_t luma = 64 * 48;
  const auto whole = Decoder().Pictures(stream, luma);
  ASSERT_EQ(whole.size(), 6u);
  // The first piece ends after the user data's 01.
  EXPECT_EQ(Decoder().Pictures(stream, luma, group + 7), whole);
}

TEST(MpegVideoDecoderTest, BufferingModeZeroHandsBackAnUnfinishedUnit) {
  const std::vector<uint8_t> stream = FfmpegStream("");
  const size_t slice = After(stream, 0x01)[0];
  Decoder decoder;
  decoder->SetBufferingMode(0);
  DecoderInputRecord record;
  record.data = stream.data();
  record.length = static_cast<uint32_t>(slice + 5);
  uint32_t consumed = 0;
  EXPECT_EQ(decoder->Decode(&record, &consumed, 0), kDecNeedMoreData);
  EXPECT_EQ(consumed, slice - 4);  // up to the slice's start code
}

}  // namespace
}  // namespace kalem
