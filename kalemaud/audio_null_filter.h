// The audio null filter: MPEG audio passes unchanged and leaves relabelled as MPEG-1
// audio payload, so that a decoder taking only that subtype can follow a source that
// calls its stream MPEG-2 audio.
#pragma once

#include "dshow/dshow.h"

DEFINE_GUID(CLSID_KalemAudioNull, 0x95017970, 0xBA51, 0x11D2, 0xBA, 0xA0, 0x00, 0x40, 0x95, 0xE0,
            0x62, 0xFF);

namespace kalemaud {

class AudioNullFilter : public CTransformFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  static constexpr LONG kBufferCount = 64;
  static constexpr LONG kBufferSize = 32768;

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;

 private:
  explicit AudioNullFilter(IUnknown* outer);
};

}  // namespace kalemaud
