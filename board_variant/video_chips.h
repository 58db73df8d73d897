// The variant board's video chips: board_control's SAA7113 decoder (0x4A) and
// SAA7129 encoder (0x88) sub-components with the variant's parameter sets and
// setters. Neither programs the board's capture engine: each pushes its
// settings to the owning device control as a settings packet (100 and 200).
#pragma once

#include <array>
#include <cstdint>

#include "board_control/chips/video_input_chip.h"
#include "board_control/chips/video_output_chip.h"

// A variant chip's life: Initialize and ReInitialize load the section and let the
// chip program itself again; UnInitialize also leaves the owner.
template <class Chip, bool WithMemory>
class CVariantChip : public Chip {
 public:
  STDMETHODIMP Initialize(IXmlEntry* pSection) override {
    this->BeginInitialize(WithMemory);
    this->LoadSection(pSection, true);
    Reapply();
    return S_OK;
  }
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override {
    this->LoadSection(pSection, false);
    Reapply();
    return S_OK;
  }
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override {
    const HRESULT hr = CChipComponent::UnInitialize(pSection);
    this->put_Owner(nullptr);
    return hr;
  }

 protected:
  // The chip's registers written again and its setters re-applied in order.
  virtual void Reapply() = 0;
};

class CVideoInputChipSaa7113Kr4t9 : public CVariantChip<CVideoInputChip_SAA7113, true> {
 public:
  CVideoInputChipSaa7113Kr4t9();

  STDMETHODIMP put_Input(LONG newVal) override;
  STDMETHODIMP put_Standard(LONG newVal) override;
  STDMETHODIMP put_Resolution(LONG newVal) override;
  STDMETHODIMP get_HSize(LONG* pVal) override;
  STDMETHODIMP get_VSize(LONG* pVal) override;

  X_BOOL GammaCorrection;

 protected:
  void ProgramStandard() override {}
  void ApplyParameter(X_PARAMETER* parameter) override;
  // The register image, then the setters; no register appliers.
  void Reapply() override;

 private:
  HRESULT NotifySettings();
};

class CVideoOutputChipSaa7129Kr4t9 : public CVariantChip<CVideoOutputChip_SAA7129H, false> {
 public:
  CVideoOutputChipSaa7129Kr4t9();

  // Both write nothing without a bus.
  STDMETHODIMP put_Output(LONG newVal) override;
  // Sends no settings packet: the owner calls it while handling one.
  STDMETHODIMP put_Standard(LONG newVal) override;

  X_ENUM Mode;  // 0 Pass-Through, 1 Playback

 protected:
  void ApplyParameter(X_PARAMETER* parameter) override;
  void Reapply() override;

 private:
  void Program();
  HRESULT NotifySettings();

  // The encoder's power-on block as the variant sets it up.
  std::array<uint8_t, kRegisters> m_Fixed;
};
