// The video decoder sub-components (SAA7111 at 0x48, SAA7113 at 0x4A): input,
// colour standard and picture controls in the decoder's registers, the capture
// size from the resolution, and a settings report to the owner. The setters
// are virtual so that a board variant can replace single ones.
#pragma once

#include <cstdint>
#include <vector>

#include "board_control/chips/chip_component.h"
#include "com/object.h"
#include "framework/x_parameters.h"

// The input stream of the owner's NotifyFormat that names a video settings report.
constexpr LONG kSettingsVideoInput = 100;
constexpr int kVideoSettingsWords = 19;

class CVideoInputChip : public CChipComponent, public Kr4DispatchImpl<IVideoInput> {
 public:
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;

  STDMETHODIMP get_Input(LONG* pVal) override { return Get(Input, pVal); }
  STDMETHODIMP put_Input(LONG newVal) override = 0;
  STDMETHODIMP get_InputInfo(X_ENUM_PARAMETER* pVal) override { return Info(Input, pVal); }
  STDMETHODIMP get_Standard(LONG* pVal) override { return Get(Standard, pVal); }
  STDMETHODIMP put_Standard(LONG newVal) override;
  STDMETHODIMP get_StandardInfo(X_ENUM_PARAMETER* pVal) override { return Info(Standard, pVal); }
  STDMETHODIMP get_Resolution(LONG* pVal) override { return Get(Resolution, pVal); }
  STDMETHODIMP put_Resolution(LONG newVal) override;
  STDMETHODIMP get_ResolutionInfo(X_ENUM_PARAMETER* pVal) override {
    return Info(Resolution, pVal);
  }
  STDMETHODIMP get_HSize(LONG* pVal) override;
  STDMETHODIMP get_VSize(LONG* pVal) override;
  STDMETHODIMP get_AspectRatio(LONG* pVal) override { return Get(AspectRatio, pVal); }
  STDMETHODIMP put_AspectRatio(LONG newVal) override;
  STDMETHODIMP get_AspectRatioInfo(X_ENUM_PARAMETER* pVal) override {
    return Info(AspectRatio, pVal);
  }
  STDMETHODIMP get_Brightness(LONG* pVal) override { return Get(Brightness, pVal); }
  STDMETHODIMP put_Brightness(LONG newVal) override;
  STDMETHODIMP get_BrightnessInfo(X_INT_PARAMETER* pVal) override { return Info(Brightness, pVal); }
  STDMETHODIMP get_Contrast(LONG* pVal) override { return Get(Contrast, pVal); }
  STDMETHODIMP put_Contrast(LONG newVal) override;
  STDMETHODIMP get_ContrastInfo(X_INT_PARAMETER* pVal) override { return Info(Contrast, pVal); }
  STDMETHODIMP get_Saturation(LONG* pVal) override { return Get(Saturation, pVal); }
  STDMETHODIMP put_Saturation(LONG newVal) override;
  STDMETHODIMP get_SaturationInfo(X_INT_PARAMETER* pVal) override { return Info(Saturation, pVal); }
  STDMETHODIMP get_Hue(LONG* pVal) override { return Get(Hue, pVal); }
  STDMETHODIMP put_Hue(LONG newVal) override;
  STDMETHODIMP get_HueInfo(X_INT_PARAMETER* pVal) override { return Info(Hue, pVal); }
  STDMETHODIMP get_VcrModeOn(LONG* pVal) override { return Get(VcrSync, pVal); }
  STDMETHODIMP put_VcrModeOn(LONG newVal) override;
  STDMETHODIMP get_VcrModeOnInfo(X_BOOL_PARAMETER* pVal) override { return Info(VcrSync, pVal); }
  STDMETHODIMP get_VerticalOffset(LONG* pVal) override { return Get(VerticalOffset, pVal); }
  STDMETHODIMP put_VerticalOffset(LONG newVal) override;
  STDMETHODIMP get_VerticalOffsetInfo(X_INT_PARAMETER* pVal) override {
    return Info(VerticalOffset, pVal);
  }
  STDMETHODIMP get_HorizontalOffset(LONG* pVal) override { return Get(HorizontalOffset, pVal); }
  STDMETHODIMP put_HorizontalOffset(LONG newVal) override;
  STDMETHODIMP get_HorizontalOffsetInfo(X_INT_PARAMETER* pVal) override {
    return Info(HorizontalOffset, pVal);
  }
  STDMETHODIMP get_InputStatus(LONG*) override { return S_OK; }
  STDMETHODIMP get_FrameInterval(LONG* pVal) override;

  // The register image as the chip was last programmed (tests, variants).
  const std::vector<uint8_t>& Image() const { return m_Image; }

  X_ENUM Input;
  X_ENUM Standard;
  X_ENUM Resolution;
  X_ENUM AspectRatio;
  X_INT Contrast;
  X_INT Brightness;
  X_INT Saturation;
  X_INT Hue;
  X_BOOL VcrSync;
  X_INT VerticalOffset;
  X_INT HorizontalOffset;
  X_ENUM Preprocessing;
  X_ENUM VerticalNoiseReduction;  // listed by the SAA7111 only
  X_ENUM Sharpness;
  X_ENUM CenterFrequency;

 protected:
  CVideoInputChip(LONG address, std::vector<uint8_t> image, uint8_t vcrMask, bool noiseReduction);

  // The NTSC group: a standard whose bits above the low 8 are 1.
  bool SixtyHz() const { return (LONG(Standard) >> 8) == 1; }
  bool HoldsBus() const { return m_pI2C != nullptr; }
  HRESULT WriteRegister(uint8_t reg);
  // Replaces the bits of mask in a register with those of value and writes it.
  void WriteBits(uint8_t reg, uint8_t mask, LONG value);
  // The register of the stored composite input (0..3), or -1 for another value.
  static int CompositeMode(LONG value);
  // A composite input: its mode in the input-control bits of mask, the luma trap on.
  // False when value names no composite input.
  bool SelectComposite(LONG value, uint8_t mask);
  // The chip's own part of the standard: register 0x10 and what else it drives.
  virtual void ProgramStandard() = 0;
  HRESULT NotifyOwnerFormat();
  // The owner's video output follows: its standard or its connector.
  void TellVideoOutput(HRESULT (STDMETHODCALLTYPE IVideoOutputChip::*setter)(LONG), LONG value);

  void ApplyParameter(X_PARAMETER* parameter) override;
  void ApplyPreprocessing();
  void ApplyNoiseReduction();
  void ApplySharpness();
  void ApplyCenterFrequency();
  // Writes the register image, then runs the eleven setters on the stored values.
  void ProgramAndApplySetters();

  const LONG m_lAddress;
  std::vector<uint8_t> m_Image;

 private:
  void ApplyAll();
  // Stores an integer within its range; false while no bus is held.
  bool StoreInt(X_INT& parameter, LONG value);

  const uint8_t vcrMask_;
  const bool noiseReduction_;
};

class CVideoInputChip_SAA7111 : public Kr4ComObjectRoot, public CVideoInputChip {
 public:
  KR4_BEGIN_INTERFACE_MAP(CVideoInputChip_SAA7111)
  KR4_CHIP_INTERFACE_ENTRIES(IVideoInput)
  KR4_END_INTERFACE_MAP()

  static constexpr LONG kAddress = 0x48;
  CVideoInputChip_SAA7111();
  void FinalRelease() { put_Owner(nullptr); }
  STDMETHODIMP put_Input(LONG newVal) override;

 protected:
  void ProgramStandard() override;
};

class CVideoInputChip_SAA7113 : public Kr4ComObjectRoot, public CVideoInputChip {
 public:
  KR4_BEGIN_INTERFACE_MAP(CVideoInputChip_SAA7113)
  KR4_CHIP_INTERFACE_ENTRIES(IVideoInput)
  KR4_END_INTERFACE_MAP()

  static constexpr LONG kAddress = 0x4A;
  CVideoInputChip_SAA7113();
  void FinalRelease() { put_Owner(nullptr); }
  STDMETHODIMP put_Input(LONG newVal) override;
  STDMETHODIMP put_Standard(LONG newVal) override;

 protected:
  void ProgramStandard() override;
  // Window 1 words the board's capture engine takes its input settings from.
  void WriteWindow1(DWORD offset, DWORD value);
};
