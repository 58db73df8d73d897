/*
 * Loads the switches from the settings section and sends all four to the owner in one packet.
 * Initialize and ReInitialize send after loading, so the owner gets the new values; later changes
 * go through ApplyParameter. UnInitialize lets go of the owner last.
 */
#include "board_variant/osd_component.h"

#include "board_variant/settings_packets.h"

COsdKr4t9::COsdKr4t9()
    : CChipComponent(u"Osd"),
      PassThroughOsd(Self(), u"Pass-Through OSD", 0, 0),
      VideoOsd(Self(), u"Video OSD", 0, 0),
      InvertFields(Self(), u"Invert Fields", 0, 0),
      StillImageOsd(Self(), u"Still Image OSD", 0, 0) {
  List({&PassThroughOsd, &VideoOsd, &InvertFields});
}

STDMETHODIMP COsdKr4t9::Initialize(IXmlEntry* pSection) {
  TakeDefaultName();
  LoadSection(pSection, false);
  NotifySettings();
  return S_OK;
}

STDMETHODIMP COsdKr4t9::ReInitialize(IXmlEntry* pSection) {
  LoadSection(pSection, false);
  NotifySettings();
  return S_OK;
}

STDMETHODIMP COsdKr4t9::UnInitialize(IXmlEntry* pSection) {
  const HRESULT hr = CChipComponent::UnInitialize(pSection);
  put_Owner(nullptr);
  return hr;
}

void COsdKr4t9::ApplyParameter(X_PARAMETER* parameter) {
  if (parameter == &PassThroughOsd || parameter == &VideoOsd || parameter == &StillImageOsd)
    NotifySettings();
}

HRESULT COsdKr4t9::NotifySettings() {
  // Position alone tells the flags apart in the packet: InvertFields goes last, though it is
  // declared third.
  const LONG values[] = {PassThroughOsd, VideoOsd, StillImageOsd, InvertFields};
  return variant::NotifyOwnerFormat(m_pOwner, Self(), variant::kSettingsOsd, values,
                                    variant::SettingsCount(variant::kSettingsOsd));
}
