// The variant board's on-screen-display switches: no chip, only four flags that
// the owning device control turns into its OSD register bits, pushed to it as
// the settings packet 300.
#pragma once

#include "board_control/chips/chip_component.h"
#include "com/object.h"
#include "framework/x_bool.h"

class COsdKr4t9 : public Kr4ComObjectRoot, public CChipComponent {
 public:
  KR4_BEGIN_INTERFACE_MAP(COsdKr4t9)
  KR4_INTERFACE_ENTRY(IBaseComponent)
  KR4_INTERFACE_ENTRY(IBaseParameter)
  KR4_END_INTERFACE_MAP()

  COsdKr4t9();
  void FinalRelease() { put_Owner(nullptr); }

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;

  X_BOOL PassThroughOsd;
  X_BOOL VideoOsd;
  X_BOOL InvertFields;  // reaches the owner with the next packet only
  X_BOOL StillImageOsd;

 protected:
  void ApplyParameter(X_PARAMETER* parameter) override;

 private:
  HRESULT NotifySettings();
};
