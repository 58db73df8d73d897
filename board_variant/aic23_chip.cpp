/*
 * Turns the audio input settings into AIC23 register writes, which go through Write and need the
 * owner's I2C bus. Initialize loads the settings, resets the codec and then writes the settings
 * over its start-up values; ReInitialize leaves out the reset. Input choice, microphone boost and
 * output mute share one register, so a change to one of them recomputes it whole through
 * put_Input.
 */
#include "board_variant/aic23_chip.h"

#include "board_variant/settings_packets.h"

namespace {

constexpr LONG kCodec = 0x34;
constexpr LONG kLineIn = 256, kMic = 257;
constexpr LONG kDefaultLevel = 184;  // 0 dB: line volume 23

// Sub-addresses (register times 2).
constexpr LONG kLeftLineSub = 0, kRightLineSub = 2, kAnalogPathSub = 8, kPowerDownSub = 12;

// Reset, 0 dB line input and headphones, line input with the microphone muted
// and powered down, master 20-bit I2S at the base rate, interface active.
constexpr BYTE kCodecStartUp[][2] = {{30, 0}, {1, 23},  {5, 249}, {8, 2}, {10, 0},
                                     {12, 2}, {14, 70}, {16, 0},  {18, 1}};

}  // namespace

CAudioInputChipAic23::CAudioInputChipAic23()
    : MicBoost(Self(), u"Mic Boost", 0, 0), MuteOutput(Self(), u"Mute Output", 0, 0), Unnamed() {
  Input =
      X_ENUM(Self(), u"Input", nullptr, kLineIn, kLineIn, {{kLineIn, u"Line-in"}, {kMic, u"Mic"}});
  VolumeLeft = X_INT(Self(), u"Volume Left", nullptr, kDefaultLevel, kDefaultLevel, 0, 255);
  VolumeRight = X_INT(Self(), u"Volume Right", nullptr, kDefaultLevel, kDefaultLevel, 0, 255);
  // The list is emptied first so that it holds these six in this order. SampleRate and Unnamed
  // stay out of it, though NotifySettings sends both.
  m_Parameters.RemoveAll();
  List({&Input, &VolumeLeft, &VolumeRight, &LockTracks, &MicBoost, &MuteOutput});
}

STDMETHODIMP CAudioInputChipAic23::Initialize(IXmlEntry* pSection) {
  BeginInitialize(false);
  LoadSection(pSection, true);
  // The table begins with the codec's reset, so Reapply has to follow it: settings written earlier
  // would be lost.
  for (const auto& write : kCodecStartUp) Write(write[0], write[1]);
  Reapply();
  return S_OK;
}

STDMETHODIMP CAudioInputChipAic23::ReInitialize(IXmlEntry* pSection) {
  LoadSection(pSection, false);
  Reapply();
  return S_OK;
}

void CAudioInputChipAic23::Reapply() {
  put_Input(Input);
  // With the tracks locked this copies left over right before the right is written: loaded levels
  // of 200 and 100 both end as 200.
  put_VolumeLeft(VolumeLeft);
  put_VolumeRight(VolumeRight);
  put_LockTracks(LockTracks);
  put_SampleRate(SampleRate);
  NotifySettings();
}

STDMETHODIMP CAudioInputChipAic23::UnInitialize(IXmlEntry* pSection) {
  Stop(0, nullptr);
  const HRESULT hr = StoreState(pSection);
  put_Owner(nullptr);
  // Must come before ReleaseBus, since Write does nothing without a bus.
  Write(kAnalogPathSub, 0);
  ReleaseBus();
  return hr;
}

// Without a bus (before Initialize, after UnInitialize) the input is only stored.
STDMETHODIMP CAudioInputChipAic23::put_Input(LONG newVal) {
  Input = newVal;
  // Line input gives path 0x12 and power 2; the microphone with boost gives 0x15 and 1. MuteOutput
  // takes 0x10 out of either path. A value other than kMic counts as line input.
  BYTE path = LONG(MuteOutput) ? 0 : 0x10;
  BYTE power = 0;
  if (newVal == kMic) {
    path |= 4;
    power |= 1;
    if (LONG(MicBoost)) path |= 1;
  } else {
    path |= 2;
    power |= 2;
  }
  Write(kAnalogPathSub, path);
  Write(kPowerDownSub, power);
  NotifySettings();
  return S_OK;
}

STDMETHODIMP CAudioInputChipAic23::put_Volume(LONG left, LONG right) {
  VolumeLeft = WithinRange(VolumeLeft, left);
  VolumeRight = WithinRange(VolumeRight, right);
  WriteVolumes();
  return S_OK;
}

// The framework has stored the value already: the stored levels are written.
STDMETHODIMP CAudioInputChipAic23::put_VolumeLeft(LONG) {
  return WriteLevels(VolumeLeft, VolumeRight);
}

STDMETHODIMP CAudioInputChipAic23::put_VolumeRight(LONG) {
  return WriteLevels(VolumeRight, VolumeLeft);
}

HRESULT CAudioInputChipAic23::WriteLevels(X_INT& from, X_INT& to) {
  if (LONG(LockTracks)) to = LONG(from);
  WriteVolumes();
  return S_OK;
}

void CAudioInputChipAic23::WriteVolumes() {
  // Dropping three bits maps 0 to 255 onto 0 to 31, so 184 to 191 all give 23.
  Write(kLeftLineSub, BYTE(LONG(VolumeLeft) >> 3));
  Write(kRightLineSub, BYTE(LONG(VolumeRight) >> 3));
}

void CAudioInputChipAic23::Write(LONG sub, BYTE value) {
  if (m_pI2C) m_pI2C->I2CWrite(kCodec, sub, value);
}

HRESULT CAudioInputChipAic23::NotifySettings() {
  // The order is the packet's layout and SettingsCount sets the count passed, so this array and
  // that layout must change together.
  const LONG values[] = {Input,       SampleRate, Unnamed,    VolumeLeft,
                         VolumeRight, LockTracks, MuteOutput, MicBoost};
  return variant::NotifyOwnerFormat(m_pOwner, Self(), variant::kSettingsAudioInput, values,
                                    variant::SettingsCount(variant::kSettingsAudioInput));
}

void CAudioInputChipAic23::ApplyParameter(X_PARAMETER* parameter) {
  if (parameter == &MicBoost || parameter == &MuteOutput) put_Input(Input);
  else CAudioInputChip::ApplyParameter(parameter);
}
