#include "stream_components/osd_applicator.h"

#include "stream_components/internal/video_bitmap.h"

// The plain and SIMD kernels give the same bytes; the applicator takes the SIMD ones.
COsdApplicator::COsdApplicator() : blender_(osd::OsdKernelsFor(osd::OsdIsa::Sse2)) {
  DeclareStreams({0, 1}, {});  // blends the picture of 1 into those of 0 in place
}

STDMETHODIMP COsdApplicator::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  return IBaseComponentImpl::UnInitialize(pSection);
}

HRESULT COsdApplicator::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (!pPacket || (lStreamId != 0 && lStreamId != 1)) return S_OK;
  BITMAPINFOHEADER bitmap;
  if (!VideoBitmapOf(pPacket, &bitmap)) return S_OK;
  BYTE* data = nullptr;
  LONG size = 0;
  pPacket->get_Pointer(&data);
  if (lStreamId == 1) {
    pPacket->get_Size(&size);
    if (size > 0) blender_.TakePicture(data, static_cast<std::size_t>(size), bitmap.biWidth);
    return S_OK;
  }
  pPacket->get_ActualDataLength(&size);
  if (size > 0)
    blender_.Blend(data, static_cast<std::size_t>(size), bitmap.biWidth, bitmap.biHeight);
  return S_OK;
}
