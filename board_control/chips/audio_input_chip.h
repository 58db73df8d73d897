// The audio input sub-component. The board's audio path has no programmable
// chip: this one holds the audio settings and reports the two levels to its
// owner, which applies them while converting samples. A level indexes the
// owner's volume table (190 is 0 dB, half a decibel a step). The setters are
// virtual so that a board variant can replace single ones.
#pragma once

#include "board_control/chips/chip_component.h"
#include "com/object.h"
#include "framework/x_parameters.h"

// The input stream of the owner's NotifyFormat that names a levels report.
constexpr LONG kSettingsAudioLevels = 200;

class CAudioInputChip : public Kr4ComObjectRoot,
                        public CChipComponent,
                        public Kr4DispatchImpl<IAudioInput> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CAudioInputChip)
  KR4_CHIP_INTERFACE_ENTRIES(IAudioInput)
  KR4_END_INTERFACE_MAP()

  CAudioInputChip();

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;

  STDMETHODIMP get_Input(LONG* pVal) override { return Get(Input, pVal); }
  STDMETHODIMP put_Input(LONG newVal) override;
  STDMETHODIMP get_InputInfo(X_ENUM_PARAMETER* pVal) override { return Info(Input, pVal); }
  STDMETHODIMP put_Volume(LONG left, LONG right) override;
  STDMETHODIMP get_LockTracks(LONG* pVal) override { return Get(LockTracks, pVal); }
  STDMETHODIMP put_LockTracks(LONG newVal) override;
  STDMETHODIMP get_LockTracksInfo(X_BOOL_PARAMETER* pVal) override {
    return Info(LockTracks, pVal);
  }
  STDMETHODIMP get_SampleRate(LONG* pVal) override { return Get(SampleRate, pVal); }
  STDMETHODIMP put_SampleRate(LONG newVal) override;
  STDMETHODIMP get_SampleRateInfo(X_ENUM_PARAMETER* pVal) override {
    return Info(SampleRate, pVal);
  }
  STDMETHODIMP get_VolumeLeft(LONG* pVal) override { return Get(VolumeLeft, pVal); }
  STDMETHODIMP put_VolumeLeft(LONG newVal) override;
  STDMETHODIMP get_VolumeLeftInfo(X_INT_PARAMETER* pVal) override { return Info(VolumeLeft, pVal); }
  STDMETHODIMP get_VolumeRight(LONG* pVal) override { return Get(VolumeRight, pVal); }
  STDMETHODIMP put_VolumeRight(LONG newVal) override;
  STDMETHODIMP get_VolumeRightInfo(X_INT_PARAMETER* pVal) override {
    return Info(VolumeRight, pVal);
  }

  X_ENUM Input;
  X_ENUM SampleRate;
  X_INT VolumeLeft;
  X_INT VolumeRight;
  X_BOOL LockTracks;

 protected:
  // Stores one side's level (the other follows while the tracks are locked) and reports both.
  HRESULT PutLevel(X_INT& side, X_INT& other, LONG value);
  HRESULT NotifyOwnerFormat();
  void ApplyParameter(X_PARAMETER* parameter) override;

 private:
  void ApplyAll();
};
