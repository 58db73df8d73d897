#include "stream_components/osd_applicator.h"

#include <cstring>

#include "dshow/types.h"

namespace {

// The bitmap header of a packet's video format (copied: format blocks need not be aligned);
// false without one.
bool BitmapOf(IStreamPacket* packet, BITMAPINFOHEADER* bitmap) {
  LONG size = 0;
  BYTE* format = nullptr;
  packet->get_FormatSize(&size);
  packet->get_Format(&format);
  if (!format || size < static_cast<LONG>(sizeof(VIDEOINFOHEADER2))) return false;
  std::memcpy(bitmap, format + offsetof(VIDEOINFOHEADER2, bmiHeader), sizeof *bitmap);
  return true;
}

}  // namespace

// The plain and SIMD kernels give the same bytes; the applicator takes the SIMD ones.
COsdApplicator::COsdApplicator() : blender_(osd::OsdKernelsFor(osd::OsdIsa::Sse2)) {}

STDMETHODIMP COsdApplicator::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  return IBaseComponentImpl::UnInitialize(pSection);
}

HRESULT COsdApplicator::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (!pPacket || (lStreamId != 0 && lStreamId != 1)) return S_OK;
  BITMAPINFOHEADER bitmap;
  if (!BitmapOf(pPacket, &bitmap)) return S_OK;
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
