/*
 * Turns parameter values into decoder and encoder register writes and reports the settings to the
 * owner as packets. The decoder changes bits in its register image and writes those bytes out,
 * while the encoder writes values from fixed tables. After a section is loaded, Reapply replays
 * the setters, for the encoder on top of a freshly written power-on block. The setters check
 * HoldsBus before their own register writes, yet the decoder's standard and resolution are taken
 * in even without a bus.
 */
#include "board_variant/video_chips.h"

#include "board_variant/settings_packets.h"

namespace {

// Decoder registers.
constexpr uint8_t kInputControl = 0x02;
constexpr uint8_t kSyncControl = 0x08;
constexpr uint8_t kLumaControl = 0x09;
constexpr uint8_t kSaturation = 0x0C;
constexpr uint8_t kChromaControl = 0x0E;
constexpr uint8_t kOutputControl = 0x10;

// The ranges are 256 wide and do not overlap, so the low byte plays no part. A negative value or
// one from 768 up matches none of the three.
bool Ntsc(LONG standard) { return standard >= 256 && standard < 512; }
bool Secam(LONG standard) { return standard >= 512 && standard < 768; }
bool Pal(LONG standard) { return standard >= 0 && standard < 256; }

// Encoder registers.
constexpr LONG kZeroedRegisters = 37;  // 0x00 to 0x24
constexpr uint8_t kTableStart = 0x26;
// Reaches 0x26 + 90 - 1 = 0x7F. Register 0x25 lies between the two blocks, and Program leaves it
// unwritten.
constexpr size_t kTableBytes = 90;
constexpr uint8_t kOutputSelectRegister = 0x2D;
constexpr uint8_t kCorrectionControl = 0x3A;
constexpr uint8_t kBurstControl = 0x62;
constexpr uint8_t kSubcarrier = 0x63;  // four bytes, low byte first
// The variant's power-on block differs from the KR4's in the burst register.
constexpr uint8_t kFixedBurst = 0xA5;
// Pass-Through mode sets the burst register's bit 7.
constexpr uint8_t kPassThroughBurst = 0x80;

// The standard's registers in writing order, one column per group (PAL, NTSC, SECAM);
// the burst and subcarrier go between 0x61 and 0x7B.
struct StandardRegister {
  uint8_t reg;
  uint8_t values[3];
};
constexpr StandardRegister kBeforeBurst[] = {
    {0x28, {0x21, 0x19, 0x21}}, {0x5A, {0x0F, 0x88, 0x0F}}, {0x61, {0x16, 0x15, 0x18}}};
// Bit 7 is clear in all three values, so put_Standard can add kPassThroughBurst without a carry.
constexpr uint8_t kBurst[3] = {0x2D, 0x3F, 0x2D};
constexpr uint32_t kSubcarriers[3] = {0x2A098ACB, 0x21F07C1F, 0x28A33BB2};
constexpr StandardRegister kAfterSubcarrier[] = {{0x7B, {0x37, 0xD3, 0x37}},
                                                 {0x7C, {0x40, 0x00, 0x40}}};

// The output's connector register for an Output value; -1 for none.
int OutputSelectOf(LONG output) {
  if (output >= 256 && output < 512) return 0xB0;    // Composite
  if (output >= 512 && output < 768) return 0x3F;    // S-Video
  if (output >= 1280 && output < 1536) return 0x27;  // RGB
  if (output >= -256 && output < 0) return 0x00;     // Off
  return -1;
}

}  // namespace

// The video input.

CVideoInputChipSaa7113Kr4t9::CVideoInputChipSaa7113Kr4t9()
    : GammaCorrection(Self(), u"Gamma Correction", 0, 0) {
  List({&GammaCorrection});
}

void CVideoInputChipSaa7113Kr4t9::Reapply() { ProgramAndApplySetters(); }

STDMETHODIMP CVideoInputChipSaa7113Kr4t9::put_Input(LONG newVal) {
  if (!HoldsBus()) return S_OK;
  Input.put_xValue(newVal);
  // If SelectComposite returns false, a value with high byte 2 is put into the image here. For
  // 0x201 the input register's low nibble becomes 1 | 8 = 9, and the luma byte has bits 4 and 5
  // cleared and bit 7 set.
  if (!SelectComposite(newVal, 0x0F) && (newVal >> 8) == 2) {
    m_Image[kInputControl] = uint8_t((m_Image[kInputControl] & 0xF0) | (newVal & 0xFF) | 8);
    m_Image[kLumaControl] = uint8_t((m_Image[kLumaControl] & 0xCF) | 0x80);
  }
  WriteRegister(kInputControl);
  WriteRegister(kLumaControl);
  // The complement first, so that the saturation written next always changes the register.
  m_pI2C->I2CWrite(m_lAddress, kSaturation, uint8_t(~m_Image[kSaturation]));
  put_Saturation(Saturation);
  NotifySettings();
  return S_OK;
}

// Without a bus the standard and the register image follow all the same, so
// that the owner's mirror and a later Initialize see the new standard.
STDMETHODIMP CVideoInputChipSaa7113Kr4t9::put_Standard(LONG newVal) {
  Standard.put_xValue(newVal);
  uint8_t& sync = m_Image[kSyncControl];
  uint8_t& chroma = m_Image[kChromaControl];
  uint8_t& output = m_Image[kOutputControl];
  // PAL and NTSC differ in the sync and output bits, PAL and SECAM in chroma alone. A value
  // outside the three ranges changes no bit, but the registers are still written again.
  if (Ntsc(newVal)) {
    sync |= 0x40;
    chroma &= 0x8F;
    output &= 0xF7;
  } else if (Secam(newVal)) {
    sync &= 0xBF;
    chroma |= 0x50;
    output |= 8;
  } else if (Pal(newVal)) {
    sync &= 0xBF;
    chroma &= 0x8F;
    output |= 8;
  }
  if (HoldsBus()) {
    WriteRegister(kSyncControl);
    WriteRegister(kChromaControl);
    WriteRegister(kOutputControl);
  }
  put_VerticalOffset(VerticalOffset);
  put_HorizontalOffset(HorizontalOffset);
  NotifySettings();
  return S_OK;
}

STDMETHODIMP CVideoInputChipSaa7113Kr4t9::put_Resolution(LONG newVal) {
  Resolution.put_xValue(newVal);
  NotifySettings();
  return S_OK;
}

STDMETHODIMP CVideoInputChipSaa7113Kr4t9::get_HSize(LONG* pVal) {
  if (!pVal) return S_OK;
  switch (LONG(Resolution)) {
    case 0:
    case 5:
      *pVal = 720;
      break;
    case 1:
      *pVal = 480;
      break;
    case 2:
    case 3:
      *pVal = 352;
      break;
    case 4:
      *pVal = 176;
      break;
    default:
      *pVal = 16;
  }
  return S_OK;
}

STDMETHODIMP CVideoInputChipSaa7113Kr4t9::get_VSize(LONG* pVal) {
  if (!pVal) return S_OK;
  // Only NTSC gets the shorter heights; SECAM and an unmatched standard are sized like PAL.
  const bool ntsc = Ntsc(Standard);
  switch (LONG(Resolution)) {
    case 0:
    case 1:
    case 2:
    case 5:
      *pVal = ntsc ? 480 : 576;
      break;
    case 3:
      *pVal = ntsc ? 240 : 288;
      break;
    case 4:
      *pVal = ntsc ? 120 : 144;
      break;
    default:
      *pVal = 16;
  }
  return S_OK;
}

void CVideoInputChipSaa7113Kr4t9::ApplyParameter(X_PARAMETER* parameter) {
  // A gamma change writes no register here; it only travels in the settings packet.
  if (parameter == &GammaCorrection) NotifySettings();
  else CVideoInputChip_SAA7113::ApplyParameter(parameter);
}

HRESULT CVideoInputChipSaa7113Kr4t9::NotifySettings() {
  // The two getters write over slots 3 and 4, so the indices below depend on this order. With NTSC
  // and Resolution 3 the packet carries 352 and 240.
  LONG values[] = {Input, Standard, Resolution, 720, 576, GammaCorrection};
  get_HSize(&values[3]);
  get_VSize(&values[4]);
  return variant::NotifyOwnerFormat(m_pOwner, Self(), variant::kSettingsVideoInput, values,
                                    variant::SettingsCount(variant::kSettingsVideoInput));
}

// The video output.

CVideoOutputChipSaa7129Kr4t9::CVideoOutputChipSaa7129Kr4t9()
    : Mode(Self(), u"Mode", nullptr, 0, 0, {{0, u"Pass-Through"}, {1, u"Playback"}}),
      m_Fixed(m_Image) {
  Output = X_ENUM(Self(), u"Output", nullptr, 256, 256,
                  {{-256, u"Off"}, {256, u"Composite"}, {512, u"S-Video"}, {1280, u"RGB"}});
  m_Parameters.RemoveAll();
  List({&Output, &Standard, &Mode});
  // m_Fixed began as a copy of the base class's image and differs from it in this register alone.
  m_Fixed[kBurstControl] = kFixedBurst;
}

void CVideoOutputChipSaa7129Kr4t9::Reapply() {
  // Program must come first, because its block covers registers that the setters then change, such
  // as 0x2D, 0x3A and 0x62. The closing packet goes out even without a bus, when put_Output sends
  // none.
  Program();
  put_Output(Output);
  put_Standard(Standard);
  put_PassThroughOn(PassThrough);
  NotifySettings();
}

void CVideoOutputChipSaa7129Kr4t9::Program() {
  if (!HoldsBus()) return;
  // Drops what earlier setters left in the image.
  m_Image = m_Fixed;
  m_pI2C->I2CWriteBlock(kAddress, 0, m_Image.data(), kZeroedRegisters);
  m_pI2C->I2CWriteBlock(kAddress, kTableStart, m_Image.data() + kTableStart, LONG(kTableBytes));
}

STDMETHODIMP CVideoOutputChipSaa7129Kr4t9::put_Output(LONG newVal) {
  // Without a bus the value is not even stored, so Output keeps its old setting.
  if (!HoldsBus()) return S_OK;
  Output.put_xValue(newVal);
  const int select = OutputSelectOf(newVal);
  // A value outside the listed ranges, such as 1024, leaves the connector register as it is; the
  // correction register is written all the same.
  if (select >= 0) WriteRegister(kOutputSelectRegister, uint8_t(select));
  WriteRegister(kCorrectionControl, LONG(Correction) ? 0x12 : 0x02);
  NotifySettings();
  return S_OK;
}

STDMETHODIMP CVideoOutputChipSaa7129Kr4t9::put_Standard(LONG newVal) {
  if (!HoldsBus()) return S_OK;
  // Stored before the group check, so later packets report even a value that no register follows.
  Standard.put_xValue(newVal);
  const int group = Pal(newVal) ? 0 : Ntsc(newVal) ? 1 : Secam(newVal) ? 2 : -1;
  if (group < 0) return S_OK;
  for (const StandardRegister& r : kBeforeBurst) WriteRegister(r.reg, r.values[group]);
  const uint8_t passThrough = LONG(Mode) == 0 ? kPassThroughBurst : 0;
  // For NTSC this gives 0x3F + 0x80 = 0xBF in Pass-Through mode and plain 0x3F in Playback.
  WriteRegister(kBurstControl, uint8_t(kBurst[group] + passThrough));
  // NTSC's 0x21F07C1F puts 0x1F in 0x63, 0x7C in 0x64, 0xF0 in 0x65 and 0x21 in 0x66.
  for (int i = 0; i < 4; ++i)
    WriteRegister(uint8_t(kSubcarrier + i), uint8_t(kSubcarriers[group] >> (8 * i)));
  for (const StandardRegister& r : kAfterSubcarrier) WriteRegister(r.reg, r.values[group]);
  return S_OK;
}

// Mode takes effect at the next put_Standard.
void CVideoOutputChipSaa7129Kr4t9::ApplyParameter(X_PARAMETER* parameter) {
  if (parameter != &Mode) CVideoOutputChip_SAA7129H::ApplyParameter(parameter);
  // Standard needs its packet from here, since put_Standard sends none.
  if (parameter == &Output || parameter == &Correction || parameter == &Standard ||
      parameter == &PassThrough || parameter == &Mode)
    NotifySettings();
}

HRESULT CVideoOutputChipSaa7129Kr4t9::NotifySettings() {
  const LONG values[] = {Output, Standard, Mode};
  return variant::NotifyOwnerFormat(m_pOwner, Self(), variant::kSettingsVideoOutput, values,
                                    variant::SettingsCount(variant::kSettingsVideoOutput));
}
