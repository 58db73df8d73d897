// The image encoder: grabs every N-th board picture (one field or both), converts it to 24-bit
// colour or grey, scales it to "Image Width" x "Image Height" and delivers it as one packet
// holding a whole BMP file, optionally also putting it on the clipboard as a CF_DIB. Rows are
// padded to 4 bytes, so widths that are not multiples of 4 still make readable files.
// Packets that are not board pictures of at most 720 x 600 are skipped with a debug line.
#pragma once

#include <cstdint>
#include <memory>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/packet_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/still_image/image_convert.h"

class CImageEncoder : public Kr4ComObjectRoot,
                      public IBaseComponentImpl,
                      public Kr4DispatchImpl<IImageEncoder> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CImageEncoder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(IImageEncoder)
  KR4_END_INTERFACE_MAP()

  CImageEncoder();
  ~CImageEncoder();

  // Creates the pool once and activates it for the configured size: -1 when that fails.
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  // Returns once a grab under way is finished.
  STDMETHODIMP EndOfStream(LONG lStreamId) override;
  // The first packet after a start is grabbed.
  HRESULT OnStart() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* iPacket) override;

  // IImageEncoder: the distance and field accessors are not offered.
  STDMETHODIMP get_ImageDistance(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_ImageDistance(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_ImageDistanceInfo(X_INT_PARAMETER*) override { return E_NOTIMPL; }
  STDMETHODIMP get_ImageFileds(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_ImageFileds(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_ImageFiledsInfo(X_ENUM_PARAMETER*) override { return E_NOTIMPL; }
  // The pool's one packet, which holds the image delivered last; while the caller holds it
  // nothing is grabbed. E_FAIL when it is out already.
  STDMETHODIMP get_LastPacket(IStreamPacket** pPacket) override;
  // The size of a whole file of the configured image, plus 12.
  STDMETHODIMP get_PacketSize(LONG* plSize) override;

 private:
  struct Source;

  bool ReadSource(IStreamPacket* packet, Source& source);
  bool Skip(const char* why, int a, int b);
  // A pool packet large enough for the configured image, or a failure to return.
  HRESULT TakePacket(IStreamPacket** packet);
  bool Due(const Source& source);
  // The picture converted bottom-up into the conversion buffer; its height, 0 for no image.
  int Convert(const Source& source);
  void WriteImage(const Source& source, int height, IStreamPacket* packet);
  void CopyToClipboard(const std::uint8_t* dib, std::size_t bytes);

  X_ENUM m_ImageFormat;
  X_INT m_ImageWidth;
  X_INT m_ImageHeight;
  X_INT m_ImageDistance;
  X_ENUM m_ImageField;
  X_BOOL m_CopyToClipboard;

  IStreamPacketAllocator* m_pPool;
  std::unique_ptr<std::uint8_t[]> m_Conversion;
  stillimg::RgbScaler m_Scaler;
  LONG m_lGrabPosition;
  bool m_bFirstSeen;
  LONGLONG m_llFirstMediaStart;
};
