// The video encoder sub-component (SAA7129H at 0x88): the analogue output's
// connector and colour standard, kept in step with the video input by the
// input chip. It reports nothing to its owner. The setters are virtual so that
// a board variant can replace single ones.
#pragma once

#include <array>
#include <cstdint>

#include "board_control/chips/chip_component.h"
#include "com/object.h"
#include "framework/x_parameters.h"

class CVideoOutputChip_SAA7129H : public Kr4ComObjectRoot,
                                  public CChipComponent,
                                  public Kr4DispatchImpl<IVideoOutputChip> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CVideoOutputChip_SAA7129H)
  KR4_CHIP_INTERFACE_ENTRIES(IVideoOutputChip)
  KR4_END_INTERFACE_MAP()

  static constexpr LONG kAddress = 0x88;
  static constexpr size_t kRegisters = 0x80;

  CVideoOutputChip_SAA7129H();
  void FinalRelease() { put_Owner(nullptr); }

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;

  STDMETHODIMP get_Output(LONG* pVal) override { return Get(Output, pVal); }
  STDMETHODIMP put_Output(LONG newVal) override;
  STDMETHODIMP get_OutputInfo(X_ENUM_PARAMETER* pVal) override { return Info(Output, pVal); }
  STDMETHODIMP get_Standard(LONG* pVal) override { return Get(Standard, pVal); }
  STDMETHODIMP put_Standard(LONG newVal) override;
  STDMETHODIMP get_StandardInfo(X_ENUM_PARAMETER* pVal) override { return Info(Standard, pVal); }
  STDMETHODIMP get_PassThroughOn(LONG* pVal) override { return Get(PassThrough, pVal); }
  STDMETHODIMP put_PassThroughOn(LONG newVal) override;
  STDMETHODIMP get_PassThroughOnInfo(X_BOOL_PARAMETER* pVal) override {
    return Info(PassThrough, pVal);
  }

  // The register image as the chip was last programmed (tests, variants).
  const std::array<uint8_t, kRegisters>& Image() const { return m_Image; }

  X_ENUM Output;
  X_ENUM Standard;
  X_BOOL PassThrough;
  X_BOOL Correction;

 protected:
  bool HoldsBus() const { return m_pI2C != nullptr; }
  // Keeps the image and, while the bus is held, writes the register.
  void WriteRegister(uint8_t reg, uint8_t value);
  void ApplyParameter(X_PARAMETER* parameter) override;

  std::array<uint8_t, kRegisters> m_Image;

 private:
  void ResetImage();
  void Program();
  void ApplyAll();
};
