// The memory allocator and its samples.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "dshow/dshow.h"
#include "win32/thread.h"

namespace {

// Shows how many threads wait in GetBuffer.
class WatchedAllocator : public CMemAllocator {
 public:
  // Takes the reference that the closing Release() of each test gives back, so a test can create
  // the allocator with plain new and needs no delete.
  WatchedAllocator() : CMemAllocator("watched", nullptr, nullptr) { NonDelegatingAddRef(); }
  LONG Waiting() {
    // The count is changed by a thread inside GetBuffer while another thread polls here, so it is
    // read under the allocator's own lock.
    CAutoLock lock(&m_Lock);
    return m_lWaiting;
  }
};

// Passes one request to SetProperties and returns its result. The granted values go to a local
// unless the caller asks for them through actual. The default alignment is 1 because 0 is refused,
// as the ZeroAlignment case below shows.
HRESULT Configure(IMemAllocator* allocator, LONG buffers, LONG size, LONG align = 1,
                  LONG prefix = 0, ALLOCATOR_PROPERTIES* actual = nullptr) {
  ALLOCATOR_PROPERTIES request{buffers, size, align, prefix}, granted;
  return allocator->SetProperties(&request, actual ? actual : &granted);
}

// Lends out the one buffer, blocks a second thread in GetBuffer and then decommits, which must end
// that wait with an error instead of leaving the thread asleep.
TEST(DShowAllocator, DecommitWakesABlockedGetBuffer) {
  auto* allocator = new WatchedAllocator();
  ASSERT_EQ(Configure(allocator, 1, 64), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  // Both variables start with values the test does not expect, so the checks after the join prove
  // that GetBuffer set the result and cleared the pointer.
  HRESULT blocked = S_OK;
  IMediaSample* none = reinterpret_cast<IMediaSample*>(1);
  std::thread waiter([&] { blocked = allocator->GetBuffer(&none, nullptr, nullptr, 0); });
  while (allocator->Waiting() == 0) SwitchToThread();
  // Decommit comes after the poll has seen a waiter. Called earlier, it could let GetBuffer fail
  // at once with the same code, and the wake-up would go untested.
  EXPECT_EQ(allocator->Decommit(), S_OK);
  // The join must come before blocked and none are read, since the other thread writes them.
  waiter.join();
  EXPECT_EQ(blocked, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(none, nullptr);

  // The lent sample stays usable until it comes back; then the buffers go.
  BYTE* bytes = nullptr;
  EXPECT_EQ(held->GetPointer(&bytes), S_OK);
  // Index 63 is the last byte of the 64 requested, so the whole buffer must still be there after
  // Decommit.
  bytes[63] = 1;
  held->Release();
  // The sample is back, but the allocator stays decommitted, so the request fails at once instead
  // of waiting.
  EXPECT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  allocator->Release();
}

// With one buffer lent out, a second GetBuffer has to wait until Release() on the held sample
// hands that buffer over.
TEST(DShowAllocator, ReleasingASampleWakesAWaiter) {
  auto* allocator = new WatchedAllocator();
  ASSERT_EQ(Configure(allocator, 1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  IMediaSample* next = nullptr;
  // AM_GBF_NOWAIT turns the wait into an immediate VFW_E_TIMEOUT, which shows that no second
  // buffer exists before the blocking call is tried.
  EXPECT_EQ(allocator->GetBuffer(&next, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  std::thread waiter([&] { EXPECT_EQ(allocator->GetBuffer(&next, nullptr, nullptr, 0), S_OK); });
  while (allocator->Waiting() == 0) SwitchToThread();
  held->Release();
  waiter.join();
  // This stops the test on null, because next is dereferenced on the following line.
  ASSERT_NE(next, nullptr);
  next->Release();
  allocator->Release();
}

struct PropertiesCase {
  const char* name;
  // The four values of the request, in the order Configure() takes them.
  LONG buffers, size, align, prefix;
  HRESULT result;
  // The usable bytes per buffer without the prefix; compared only when result is S_OK, so refused
  // cases leave it 0.
  LONG grantedSize;
};

class DShowAllocatorProperties : public ::testing::TestWithParam<PropertiesCase> {};

TEST_P(DShowAllocatorProperties, SetPropertiesChecksAndRoundsTheRequest) {
  const PropertiesCase& c = GetParam();
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(Configure(allocator, c.buffers, c.size, c.align, c.prefix, &actual), c.result);
  // Refused requests end here. Besides having no buffer to look at, the ZeroAlignment case would
  // divide by zero in the remainder below.
  if (c.result == S_OK) {
    EXPECT_EQ(actual.cbBuffer, c.grantedSize);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* bytes = nullptr;
    sample->GetPointer(&bytes);
    // The address after the prefix is the one that must be aligned: with prefix 8 and alignment
    // 64, GetPointer still has to return a multiple of 64.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % c.align, 0u);
    EXPECT_EQ(sample->GetSize(), c.grantedSize);
    sample->Release();
  }
  allocator->Release();
}

// Prefix and size are rounded up together, then the prefix is taken off again. For 100 bytes at
// alignment 64, no prefix gives 128, while a prefix of 8 gives 108, rounded to 128, less 8, which
// is 120. Alignments 3 and 0 are refused as no powers of two.
INSTANTIATE_TEST_SUITE_P(
    Cases, DShowAllocatorProperties,
    ::testing::Values(PropertiesCase{"Plain", 4, 16384, 1, 0, S_OK, 16384},
                      PropertiesCase{"RoundedToAlignment", 2, 100, 64, 0, S_OK, 128},
                      PropertiesCase{"PrefixCountsInTheRounding", 2, 100, 64, 8, S_OK, 120},
                      PropertiesCase{"AlignmentNotAPowerOfTwo", 2, 100, 3, 0, VFW_E_BADALIGN, 0},
                      PropertiesCase{"ZeroAlignment", 2, 100, 0, 0, VFW_E_BADALIGN, 0}),
    [](const ::testing::TestParamInfo<PropertiesCase>& info) {
      return std::string(info.param.name);
    });

// Walks one allocator through its states in order; each step relies on the state the previous one
// left.
TEST(DShowAllocator, StateRules) {
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(Configure(allocator, 1, 8), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Properties are fixed while the allocator is committed.
  EXPECT_EQ(Configure(allocator, 2, 8), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Decommit alone is not enough: a sample still lent out keeps the old buffers alive, so new
  // properties have to wait for its Release().
  EXPECT_EQ(Configure(allocator, 2, 8), VFW_E_BUFFERS_OUTSTANDING);
  sample->Release();
  EXPECT_EQ(Configure(allocator, 2, 8), S_OK);
  allocator->Release();
}

// Sets every property on a sample, returns it, and takes it again from the same allocator to see
// that nothing carries over.
TEST(DShowSample, TimesFlagsAndTypeComeBackAsSetAndAreClearedOnReuse) {
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  ASSERT_EQ(Configure(allocator, 1, 8), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  REFERENCE_TIME start = 100, stop = 0;
  ASSERT_EQ(allocator->GetBuffer(&sample, &start, nullptr, 0), S_OK);
  // GetBuffer was given a start but no stop, so GetTime reports success with a special code and
  // fills in start plus one, here 100 + 1 = 101.
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, 101);
  // The buffer holds 8 bytes, so a data length of 9 is one too many.
  EXPECT_EQ(sample->SetActualDataLength(9), VFW_E_BUFFER_OVERFLOW);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  CMediaType type(&MEDIATYPE_Audio);
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  IMediaSample2* sample2 = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  // The start time sets AM_SAMPLE_TIMEVALID; the flag for a valid stop time must be absent, as
  // none was given.
  EXPECT_EQ(props.dwSampleFlags, DWORD(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY |
                                       AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID));
  ASSERT_NE(props.pMediaType, nullptr);
  EXPECT_EQ(props.pMediaType->majortype, MEDIATYPE_Audio);
  // QueryInterface added a reference to the same sample. Both must go, or the only buffer stays
  // lent and the next GetBuffer would block for good.
  sample2->Release();
  sample->Release();

  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  AM_MEDIA_TYPE* none = nullptr;
  EXPECT_EQ(sample->GetMediaType(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  sample->Release();
  allocator->Release();
}

// A partial type leaves fields unset, and unset fields match anything; a field that is set must be
// equal. The second half checks that copies own their format block.
TEST(DShowMediaType, PartialMatchesAndFormatCopies) {
  CMediaType full(&MEDIATYPE_Video);
  full.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  full.SetFormatType(&FORMAT_MPEG2Video);
  ASSERT_NE(full.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO)), nullptr);
  std::memset(full.Format(), 7, full.FormatLength());
  CMediaType partial(&MEDIATYPE_Video);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  EXPECT_TRUE(full.MatchesPartial(&partial));
  partial.SetSubtype(&MEDIASUBTYPE_MPEG1Video);
  EXPECT_FALSE(full.MatchesPartial(&partial));
  CMediaType copy(full);
  EXPECT_TRUE(copy == full);
  // Equal contents at different addresses: the copy has its own block, so the write below changes
  // the copy and leaves full as it was.
  EXPECT_NE(copy.Format(), full.Format());
  copy.Format()[0] = 8;
  EXPECT_TRUE(copy != full);
  AM_MEDIA_TYPE* handed = CreateMediaType(&full);
  ASSERT_NE(handed, nullptr);
  EXPECT_TRUE(CMediaType(*handed) == full);
  // CreateMediaType allocates both the structure and its format block, and DeleteMediaType frees
  // both.
  DeleteMediaType(handed);
}

}  // namespace
