/*
 * Holds the audio settings and passes the two volume levels to the owner; no hardware is touched.
 * Loading a section and changing a parameter both end in the put_ setters, and the single-side
 * level setters go through PutLevel, which clamps, applies the track lock and reports both levels
 * through NotifyOwner. The other setters only store their value.
 */
#include "board_control/chips/audio_input_chip.h"

namespace {

constexpr LONG kZeroDecibel = 190;

}  // namespace

CAudioInputChip::CAudioInputChip()
    : CChipComponent(u"Audio Input"),
      Input(Self(), u"Input", nullptr, 256, 256, {{256, u"Analog"}}),
      SampleRate(Self(), u"Sample Rate", u"Hz", 48000, 48000, {{48000, u"48000"}}),
      VolumeLeft(Self(), u"Volume Left", nullptr, kZeroDecibel, kZeroDecibel, 0, 255),
      VolumeRight(Self(), u"Volume Right", nullptr, kZeroDecibel, kZeroDecibel, 0, 255),
      LockTracks(Self(), u"Lock Tracks", 1, 1) {
  // Only the levels are added to the list here, and LoadSection reads the listed parameters.
  List({&VolumeLeft, &VolumeRight});
}

STDMETHODIMP CAudioInputChip::Initialize(IXmlEntry* pSection) {
  TakeDefaultName();
  LoadSection(pSection, true);
  ApplyAll();
  return S_OK;
}

STDMETHODIMP CAudioInputChip::ReInitialize(IXmlEntry* pSection) {
  // The false keeps the current name, where Initialize lets the section's name replace the
  // default.
  LoadSection(pSection, false);
  ApplyAll();
  return S_OK;
}

void CAudioInputChip::ApplyAll() {
  put_Input(Input);
  put_VolumeLeft(VolumeLeft);
  put_VolumeRight(VolumeRight);
  put_LockTracks(LockTracks);
  put_SampleRate(SampleRate);
}

STDMETHODIMP CAudioInputChip::put_Input(LONG newVal) {
  Input = newVal;
  return S_OK;
}

STDMETHODIMP CAudioInputChip::put_LockTracks(LONG newVal) {
  LockTracks = newVal != 0;
  return S_OK;
}

STDMETHODIMP CAudioInputChip::put_SampleRate(LONG newVal) {
  SampleRate = newVal;
  return S_OK;
}

// A level indexes the owner's 256-entry volume table, so it is held to the
// range, whichever way it arrives (setter or configuration file). No report:
// the owner takes the new levels with the next one.
STDMETHODIMP CAudioInputChip::put_Volume(LONG left, LONG right) {
  // The lock is not consulted, so the sides may differ afterwards.
  VolumeLeft = WithinRange(VolumeLeft, left);
  VolumeRight = WithinRange(VolumeRight, right);
  return S_OK;
}

HRESULT CAudioInputChip::PutLevel(X_INT& side, X_INT& other, LONG value) {
  value = WithinRange(side, value);
  // Only a changed value is copied across. With the lock on, moving left from 190 to 200 sets
  // right to 200, while ApplyAll keeps a loaded pair such as 190 and 180 apart.
  if (value != LONG(side)) {
    side = value;
    if (LONG(LockTracks)) other = value;
  }
  // Reported even when nothing changed here, since a value from a section or OnParameterChanged is
  // already stored by now. The result is dropped, so a chip without an owner can still be set.
  NotifyOwnerFormat();
  return S_OK;
}

STDMETHODIMP CAudioInputChip::put_VolumeLeft(LONG newVal) {
  return PutLevel(VolumeLeft, VolumeRight, newVal);
}

STDMETHODIMP CAudioInputChip::put_VolumeRight(LONG newVal) {
  return PutLevel(VolumeRight, VolumeLeft, newVal);
}

HRESULT CAudioInputChip::NotifyOwnerFormat() {
  const LONG levels[2] = {VolumeLeft, VolumeRight};
  return NotifyOwner(kSettingsAudioLevels, levels, sizeof levels);
}

void CAudioInputChip::ApplyParameter(X_PARAMETER* parameter) {
  const LONG value = parameter->get_Value();
  // Parameters are told apart by address, so this must be the chip's own object, not the caller's
  // copy.
  if (parameter == &VolumeLeft) put_VolumeLeft(value);
  else if (parameter == &VolumeRight) put_VolumeRight(value);
  else if (parameter == &LockTracks) put_LockTracks(value);
  else if (parameter == &Input) put_Input(value);
  else if (parameter == &SampleRate) put_SampleRate(value);
}
