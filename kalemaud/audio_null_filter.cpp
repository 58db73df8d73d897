/*
 * A DirectShow transform that copies audio samples and relabels their format. The output type is
 * the input pin's current type with its subtype changed to MPEG1AudioPayload, so the input must be
 * connected before the type is asked for. Transform then copies the bytes along with times,
 * preroll and discontinuity.
 */
#include "kalemaud/audio_null_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kalemaud {

CUnknown* AudioNullFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) AudioNullFilter(outer);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

AudioNullFilter::AudioNullFilter(IUnknown* outer)
    : CTransformFilter(nullptr, outer, CLSID_KalemAudioNull) {}

HRESULT AudioNullFilter::GetMediaType(int position, CMediaType* type) {
  if (position != 0) return E_INVALIDARG;
  *type = m_pInput->CurrentMediaType();
  type->SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
  return S_OK;
}

HRESULT AudioNullFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The caller's requested properties are overwritten with this filter's fixed count and size.
  request->cBuffers = kBufferCount;
  request->cbBuffer = kBufferSize;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT AudioNullFilter::Transform(IMediaSample* in, IMediaSample* out) {
  BYTE* source = nullptr;
  BYTE* target = nullptr;
  in->GetPointer(&source);
  out->GetPointer(&target);
  // A sample longer than the output buffer keeps its first bytes only.
  const LONG length = std::min(in->GetActualDataLength(), out->GetSize());
  if (length > 0) std::memcpy(target, source, static_cast<size_t>(length));
  // The length has to be set even when nothing was copied, as the output sample would otherwise
  // keep an unrelated one.
  out->SetActualDataLength(std::max<LONG>(length, 0));
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without times gives an output without times.
  if (SUCCEEDED(in->GetTime(&start, &stop))) {
    out->SetTime(&start, &stop);
  } else {
    out->SetTime(nullptr, nullptr);
  }
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
    out->SetMediaTime(&mediaStart, &mediaStop);
  } else {
    // Samples are reused by their allocator, so old times must be cleared explicitly.
    out->SetMediaTime(nullptr, nullptr);
  }
  // A "no" is S_FALSE, which SUCCEEDED would also accept, hence the comparison with S_OK.
  out->SetPreroll(in->IsPreroll() == S_OK);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
  return S_OK;
}

}  // namespace kalemaud
