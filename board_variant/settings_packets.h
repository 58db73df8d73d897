// The settings bus of the variant board: each chip sub-component pushes its
// current settings to the device control that owns it as a format-only packet
// whose stream ids all equal the packet id and whose format is a row of
// little-endian 32-bit values.
#pragma once

#include "framework/component_interfaces.h"
#include "win32/types.h"

namespace variant {

enum SettingsId : LONG {
  kSettingsVideoInput = 100,   // Input, Standard, Resolution, width, height, Gamma Correction
  kSettingsVideoOutput = 200,  // Output, Standard, Mode
  kSettingsOsd = 300,          // Pass-Through OSD, Video OSD, Still Image OSD, Invert Fields
  kSettingsAudioInput = 1000,  // Input, Sample Rate, (unnamed), Volume Left, Volume Right,
                               // Lock Tracks, Mute Output, Mic Boost
};

// The values each packet carries.
constexpr int SettingsCount(LONG id) {
  return id == kSettingsVideoInput    ? 6
         : id == kSettingsVideoOutput ? 3
         : id == kSettingsOsd         ? 4
         : id == kSettingsAudioInput  ? 8
                                      : 0;
}

// Sends one settings packet from sender to its owner's NotifyFormat. S_OK without an owner
// or when no packet could be made; the owner's answer is not kept.
HRESULT NotifyOwnerFormat(IUnknown* owner, IBaseComponent* sender, LONG id, const LONG* values,
                          int count);

}  // namespace variant
