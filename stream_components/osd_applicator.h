// The OSD applicator: keeps the last picture of input stream 1 and blends it into every
// video frame of input stream 0 in place; it delivers nothing itself, so the components
// the frame reaches after it see the overlay.
#pragma once

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "stream_components/internal/osd_blender.h"

class COsdApplicator : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(COsdApplicator)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  COsdApplicator();

  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP EndOfStream(LONG) override { return E_NOTIMPL; }
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;

 private:
  osd::OverlayBlender blender_;
};
