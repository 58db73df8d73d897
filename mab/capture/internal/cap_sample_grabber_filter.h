// The capture graph's sample grabber: an in-place transform that hands every
// sample (and the end of the stream, as a null sample) to a callback, accepts
// only types matching its accepted type, and can deliver into one buffer the
// caller lends instead of memory of its own.
#pragma once

#include "dshow/dshow.h"

// Called on the streaming thread with the filter's lock held; S_FALSE keeps the
// sample from going downstream.
typedef HRESULT (*CAP_SampleCallback)(void* context, IMediaSample* sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, BOOL mediaTypeChanged);

DEFINE_GUID(IID_ICAP_SampleGrabber, 0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7,
            0xC7, 0x8F);
DEFINE_GUID(CLSID_CAP_SampleGrabber, 0x2FA4F054, 0x6D60, 0x4CB0, 0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F,
            0x3F, 0x73);

struct ICAP_SampleGrabber : IUnknown {
  // Copies the type; null accepts anything again.
  virtual HRESULT STDMETHODCALLTYPE setAcceptedType(const AM_MEDIA_TYPE* mediaType) = 0;
  // The input's connection type, or VFW_E_NOT_CONNECTED.
  virtual HRESULT STDMETHODCALLTYPE getConnectedType(AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE setSampleCallback(CAP_SampleCallback callback,
                                                      void* context) = 0;
  // One buffer of properties->cbBuffer bytes that samples are delivered in; only
  // while neither pin is connected.
  virtual HRESULT STDMETHODCALLTYPE setOutputBuffer(const ALLOCATOR_PROPERTIES* properties,
                                                    BYTE* buffer) = 0;
};
KR4_INTERFACE_ID(ICAP_SampleGrabber, IID_ICAP_SampleGrabber)

class CAP_SampleGrabberFilter;

// Lends samples cut from the caller's buffer.
class CAP_DeliveryAllocator : public CBaseAllocator {
 public:
  CAP_DeliveryAllocator(BYTE* buffer, HRESULT* phr);
  ~CAP_DeliveryAllocator() override;

 protected:
  HRESULT Alloc() override;
  void Free() override {}

 private:
  void FreeSamples();
  BYTE* m_pLent;
};

class CAP_SampleGrabberInputPin : public CTransformInputPin {
 public:
  CAP_SampleGrabberInputPin(CAP_SampleGrabberFilter* filter, HRESULT* phr);
  ~CAP_SampleGrabberInputPin() override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP EndOfStream() override;

  // Makes the delivery allocator over buffer with the given properties.
  HRESULT SetDeliveryBuffer(const ALLOCATOR_PROPERTIES& properties, BYTE* buffer);
  BOOL TakeTypeChanged();
  REFERENCE_TIME SegmentStart() const { return CurrentStartTime(); }

 private:
  CAP_SampleGrabberFilter* grabber();
  BOOL m_bMediaTypeChanged = FALSE;
  CAP_DeliveryAllocator* m_pDelivery = nullptr;  // counted
};

class CAP_SampleGrabberFilter : public CTransInPlaceFilter, public ICAP_SampleGrabber {
 public:
  // A new filter with no reference yet (the caller takes the first one).
  static CAP_SampleGrabberFilter* Create(HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  CBasePin* GetPin(int n) override;

  STDMETHODIMP setAcceptedType(const AM_MEDIA_TYPE* mediaType) override;
  STDMETHODIMP getConnectedType(AM_MEDIA_TYPE* mediaType) override;
  STDMETHODIMP setSampleCallback(CAP_SampleCallback callback, void* context) override;
  STDMETHODIMP setOutputBuffer(const ALLOCATOR_PROPERTIES* properties, BYTE* buffer) override;

  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT Transform(IMediaSample* sample) override;

 private:
  friend class CAP_SampleGrabberInputPin;
  explicit CAP_SampleGrabberFilter(HRESULT* phr);
  void CallEndOfStream();
  CAP_SampleGrabberInputPin* Input() { return static_cast<CAP_SampleGrabberInputPin*>(m_pInput); }

  CCritSec m_callbackLock;
  CMediaType m_accepted;
  CAP_SampleCallback m_callback = nullptr;
  void* m_context = nullptr;
};
