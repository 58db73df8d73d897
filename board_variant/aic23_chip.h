// The variant board's audio input: the board control's audio input chip driving
// the board's AIC23 codec over the owner's I2C bus, pushing its settings to the
// owner as a settings packet. A codec register takes two bytes: the register
// number times 2 plus data bit 8, then data bits 7-0.
#pragma once

#include "board_control/chips/audio_input_chip.h"

class CAudioInputChipAic23 : public CAudioInputChip {
 public:
  CAudioInputChipAic23();

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;

  STDMETHODIMP put_Input(LONG newVal) override;
  STDMETHODIMP put_Volume(LONG left, LONG right) override;
  STDMETHODIMP put_VolumeLeft(LONG newVal) override;
  STDMETHODIMP put_VolumeRight(LONG newVal) override;

  X_BOOL MicBoost;
  X_BOOL MuteOutput;
  X_ENUM Unnamed;

 protected:
  void ApplyParameter(X_PARAMETER* parameter) override;

 private:
  void Reapply();
  // Copies the stored level of one side to the other while the tracks are
  // locked, then writes both line-input volumes.
  HRESULT WriteLevels(X_INT& from, X_INT& to);
  void WriteVolumes();
  // One codec write; skipped while no bus is held.
  void Write(LONG sub, BYTE value);
  HRESULT NotifySettings();
};
