// Once it has warmed up, the decoder allocates nothing per picture. The program replaces the
// global allocation functions so that they count the calls of a thread while it asks them to;
// that is why it is a program of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "kalemdec/decoder/kernels/kernel_level.h"
#include "kalemdec/decoder/mpeg_video_decoder.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

void* Allocate(std::size_t size) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so the compiler does not pair each free with an operator new it can see.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace kalem {
namespace {

constexpr int kPictures = 40;
constexpr int kWarmUp = 16;  // more than a group of pictures

// An interlaced MPEG-2 stream with I, P and B pictures, field DCT and field prediction.
const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> bytes = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kalemdec_alloc_" + std::to_string(getpid()) + ".m2v");
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
        std::to_string(kPictures) +
        " -c:v mpeg2video -g 12 -bf 2 -q:v 4 -flags +ilme+ildct -top 1 -f mpeg2video '" +
        path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> s(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(path);
    return s;
  }();
  return bytes;
}

struct AllocationCase {
  const char* name;
  int level;
  uint32_t storeKind;    // 0 the queue, 1 three pictures
  uint32_t piece;        // bytes per Decode call: small pieces cut units between inputs
  uint32_t decodeOrder;  // pictures leave in decoding order
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class DecoderAllocationTest : public testing::TestWithParam<AllocationCase> {};

TEST_P(DecoderAllocationTest, NothingIsAllocatedPerPictureAfterWarmUp) {
  const AllocationCase& c = GetParam();
  const std::vector<uint8_t>& stream = Stream();
  ASSERT_FALSE(stream.empty());
  SetDecoderLevelOverride(c.level);
  MpegVideoDecoder* decoder = nullptr;
  ASSERT_TRUE(CreateMpegVideoDecoder(&decoder));
  decoder->SetFrameStoreKind(c.storeKind);
  decoder->SetOutputOrder(c.decodeOrder);
  int pictures = 0;
  const auto drain = [&] {
    const PictureDescriptor* p = nullptr;
    int64_t number = 0;
    uint32_t last = 0;
    while (decoder->GetPicture(&p, &number, &last) == kDecS_OK && p != nullptr) {
      if (++pictures == kWarmUp) counting = true;
    }
  };
  allocations = 0;
  for (size_t at = 0; at < stream.size();) {
    DecoderInputRecord record;
    record.data = stream.data() + at;
    record.length = static_cast<uint32_t>(std::min<size_t>(c.piece, stream.size() - at));
    uint32_t consumed = 0;
    ASSERT_EQ(decoder->Decode(&record, &consumed, 0), kDecS_OK);
    at += consumed;
    drain();
  }
  DecoderInputRecord end;
  uint32_t consumed = 0;
  decoder->Decode(&end, &consumed, 1);
  drain();
  counting = false;
  DestroyMpegVideoDecoder(&decoder);
  SetDecoderLevelOverride(-1);
  EXPECT_EQ(pictures, kPictures);
  EXPECT_EQ(allocations, 0) << "allocations after " << kWarmUp << " pictures";
}

INSTANTIATE_TEST_SUITE_P(
    Decoding, DecoderAllocationTest,
    testing::Values(AllocationCase{"queue_whole_units", kMaxDecoderLevel, 0, 1 << 20, 0},
                    AllocationCase{"queue_cut_units", kMaxDecoderLevel, 0, 1000, 0},
                    AllocationCase{"three_pictures_cut_units", kMaxDecoderLevel, 1, 1000, 0},
                    AllocationCase{"decoding_order_plain", 0, 0, 4096, 1}),
    [](const testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kalem
