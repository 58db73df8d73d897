/*
 * Checks stream packets in their two lifetimes, deleted at the last release or handed back to a
 * pool, and then how they treat formats, buffers and chained packets. A small counting pool stands
 * in for the allocator and records how often a packet returns. Several setters answer S_OK without
 * storing anything, so the tests read the state back instead of relying on the result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/object.h"
#include "framework/stream_packet.h"

namespace {

class CCountingPool : public Kr4ComObjectRoot, public IStreamPacketAllocator {
 public:
  KR4_BEGIN_INTERFACE_MAP(CCountingPool)
  KR4_INTERFACE_ENTRY(IStreamPacketAllocator)
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP Activate(LONG, LONG) override { return S_OK; }
  STDMETHODIMP Inactivate() override { return S_OK; }
  STDMETHODIMP GetPacket(IStreamPacket**) override { return E_FAIL; }
  STDMETHODIMP ReleasePacket(IStreamPacket*) override {
    // Just counts; the packet stays allocated, and the test deletes it itself.
    ++returned;
    return S_OK;
  }
  int returned = 0;
};

TEST(StreamPacket, DefaultPacketIsOneReferenceAndASyncPoint) {
  auto* packet = new CStreamPacket();
  KLM_STREAM_PACKET_PROPERTIES* properties = nullptr;
  packet->get_Properties(&properties);
  EXPECT_EQ(properties->cbSize, static_cast<LONG>(sizeof(KLM_STREAM_PACKET_PROPERTIES)));
  EXPECT_EQ(properties->lSyncPointFlag, 1);
  EXPECT_EQ(properties->cbBufferSize, 0);
  void* other = nullptr;
  EXPECT_EQ(packet->QueryInterface(IID_IDispatch, &other), E_FAIL);
  EXPECT_EQ(packet->Release(), 0u);  // deleted: the sanitizer sees any later use
}

TEST(StreamPacket, PoolPacketGoesBackOnceEvenWhenReleasedTooOften) {
  IStreamPacketAllocator* pool = nullptr;
  ASSERT_EQ(Kr4CreateComObject<CCountingPool>(nullptr, IID_IStreamPacketAllocator,
                                              reinterpret_cast<void**>(&pool)),
            S_OK);
  auto* counting = static_cast<CCountingPool*>(pool);
  // A packet made for a pool starts without a reference, unlike the default packet above, which
  // starts with one. The AddRef below brings it to 1 and the first release back to 0, which sends
  // it to the pool.
  auto* packet = new CStreamPacket(64, pool);
  packet->AddRef();  // the reference the pool hands out
  EXPECT_EQ(packet->Release(), 0u);
  EXPECT_EQ(counting->returned, 1);
  EXPECT_EQ(packet->Release(), 0u);  // a stray release of a resting packet
  EXPECT_EQ(counting->returned, 1);
  BYTE* buffer = nullptr;
  packet->get_Pointer(&buffer);
  EXPECT_NE(buffer, nullptr);  // kept for the next use
  // Reaching zero did not delete the packet, so it has to be deleted by hand.
  delete packet;
  pool->Release();
}

TEST(StreamPacket, FormatAndUrlAreCopiedOnlyWhenTheyFit) {
  CStreamPacket packet;
  BYTE data[256];
  std::memset(data, 0xAB, sizeof data);
  EXPECT_EQ(packet.put_Format(data, 255), S_OK);
  LONG size = 0;
  packet.get_FormatSize(&size);
  EXPECT_EQ(size, 255);
  // One byte too many is answered with S_OK but ignored, so the size stays at 255. The negative
  // size and the 128-byte URL below are dropped in the same way.
  EXPECT_EQ(packet.put_Format(data, 256), S_OK);
  packet.get_FormatSize(&size);
  EXPECT_EQ(size, 255);
  EXPECT_EQ(packet.put_Format(data, -1), S_OK);
  EXPECT_EQ(packet.put_FormatURL(data, 128), S_OK);
  BYTE* url = nullptr;
  packet.get_FormatURL(&url);
  EXPECT_EQ(url[0], 0);
}

TEST(StreamPacket, OwnBufferIsKeptAgainstOtherPointers) {
  CStreamPacket owner(16, nullptr);
  BYTE* own = nullptr;
  owner.get_Pointer(&own);
  BYTE outside[4];
  EXPECT_EQ(owner.put_Pointer(outside), E_FAIL);
  KLM_STREAM_PACKET_PROPERTIES source = {};
  source.pBuffer = outside;
  source.cbFormat = 3;
  source.lOriginalStreamId = 7;
  // Succeeds although part of the source is passed over: the stream id 7 is taken, while the
  // packet keeps its own buffer and its format size of 256.
  EXPECT_EQ(owner.put_Properties(&source), S_OK);
  BYTE* now = nullptr;
  owner.get_Pointer(&now);
  EXPECT_EQ(now, own);
  LONG formatSize = 0, stream = 0;
  owner.get_FormatSize(&formatSize);
  owner.get_OriginalStreamId(&stream);
  EXPECT_EQ(formatSize, 256);
  EXPECT_EQ(stream, 7);

  CStreamPacket borrower;
  // Without a buffer of its own, a packet accepts a foreign pointer.
  EXPECT_EQ(borrower.put_Pointer(outside), S_OK);
}

TEST(StreamPacket, ChainedPacketsComeInOrderAndRemoveRestartsTheCursor) {
  CStreamPacket head;
  CStreamPacket* parts[3];
  for (auto*& part : parts) {
    part = new CStreamPacket();
    // The chain takes its own reference, so a part now has two: this one and the test's.
    EXPECT_EQ(head.add_ChainedPacket(part), S_OK);
  }
  EXPECT_EQ(head.add_ChainedPacket(nullptr), E_FAIL);
  IStreamPacket* got = nullptr;
  ASSERT_EQ(head.get_FirstChainedPacket(&got), S_OK);
  EXPECT_EQ(got, parts[0]);
  // Packets handed out by the chain carry a reference that the caller must release.
  got->Release();
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(head.get_NextChainedPacket(&got), S_OK);
    EXPECT_EQ(got, parts[i]);
    got->Release();
  }
  EXPECT_EQ(head.get_NextChainedPacket(&got), E_FAIL);
  ASSERT_EQ(head.remove_ChainedPacket(&got), S_OK);
  EXPECT_EQ(got, parts[0]);
  got->Release();
  // After a removal, stepping on fails until the walk is started again from the first packet.
  EXPECT_EQ(head.get_NextChainedPacket(&got), E_FAIL);
  for (auto* part : parts) part->Release();  // the chain still holds the last two
}

}  // namespace
