/*
 * Drives a video decoder over I2C from a set of stored parameters. A setter keeps its value,
 * merges it into m_Image, a byte copy of the chip's registers, and writes out the registers it
 * touched; nothing is read back from the decoder, so the image is the base for each bit change.
 * Initialize and ReInitialize load the parameters, send the whole image and then run the setters
 * on the loaded values. The two derived classes supply the register table, the input selection and
 * their own part of the standard. Input, standard and resolution changes are also reported to the
 * owner, and its video output is told the new standard.
 */
#include "board_control/chips/video_input_chip.h"

#include <algorithm>

#include "com/ptr.h"

namespace {

// A standard's value shifted right by 8: 0, 256 and 512 give 0, 1 and 2. The low byte does not
// affect the group.
enum StandardGroup : LONG { kPal = 0, kNtsc = 1, kSecam = 2 };

constexpr uint8_t kInputControl = 0x02;
constexpr uint8_t kSyncControl = 0x08;
constexpr uint8_t kLumaControl = 0x09;
constexpr uint8_t kBrightness = 0x0A;
constexpr uint8_t kContrast = 0x0B;
constexpr uint8_t kSaturation = 0x0C;
constexpr uint8_t kHue = 0x0D;
constexpr uint8_t kChromaControl = 0x0E;
constexpr uint8_t kOutputControl = 0x10;

constexpr uint8_t kSixtyHzBit = 0x40;
constexpr uint8_t kChromaStandardBits = 0x70;
constexpr uint8_t kSecamChroma = 0x50;
constexpr uint8_t kSVideoBit = 0x80;
constexpr uint8_t kCenterFrequencyBits = 0x30;

}  // namespace

CVideoInputChip::CVideoInputChip(LONG address, std::vector<uint8_t> image, uint8_t vcrMask,
                                 bool noiseReduction)
    : CChipComponent(u"Video Input"),
      Input(Self(), u"Input", nullptr, 256, 256,
            {{256, u"Composite1"},
             {257, u"Composite2"},
             {258, u"Composite3"},
             {259, u"Composite4"},
             {512, u"S-Video1"},
             {513, u"S-Video2"}}),
      Standard(Self(), u"Standard", nullptr, 0, 0, {{0, u"PAL"}, {256, u"NTSC"}, {512, u"SECAM"}}),
      Resolution(Self(), u"Resolution", nullptr, 0, 0,
                 {{0, u"FD1"}, {1, u"2/3 D1"}, {2, u"HD1"}, {3, u"SIF"}}),
      Contrast(Self(), u"Contrast", nullptr, 128, 128, 0, 255),
      Brightness(Self(), u"Brightness", nullptr, 128, 128, 0, 255),
      Saturation(Self(), u"Saturation", nullptr, 128, 128, 0, 255),
      Hue(Self(), u"Hue", nullptr, 128, 128, 0, 255),
      VcrSync(Self(), u"VCR Sync", 0, 0),
      Preprocessing(Self(), u"Preprocessing", nullptr, 192, 192,
                    {{0, u"Bypass"}, {128, u"Amplify"}, {192, u"Ampl+Filter"}}),
      VerticalNoiseReduction(Self(), u"Vertical Noise Reduction", nullptr, 0, 0,
                             {{0, u"Active"}, {3, u"Bypass"}}),
      Sharpness(Self(), u"Sharpness", nullptr, 0, 0,
                {{0, u"0"}, {1, u"0.25"}, {2, u"0.5"}, {3, u"1.0"}}),
      CenterFrequency(Self(), u"Center Frequency", nullptr, 3, 3,
                      {{0, u"4.1 MHz"}, {1, u"3.8 MHz"}, {2, u"2.6 MHz"}, {3, u"2.9 MHz"}}),
      m_lAddress(address),
      m_Image(std::move(image)),
      vcrMask_(vcrMask),
      noiseReduction_(noiseReduction) {
  // Resolution, AspectRatio and the two offsets are not listed and have no branch in
  // ApplyParameter; they change through their own setters.
  List({&Input, &Standard, &Contrast, &Brightness, &Saturation, &Hue, &VcrSync, &Preprocessing});
  // A separate call keeps the noise reduction between Preprocessing and Sharpness on the chip that
  // has it.
  if (noiseReduction_) List({&VerticalNoiseReduction});
  List({&Sharpness, &CenterFrequency});
}

STDMETHODIMP CVideoInputChip::Initialize(IXmlEntry* pSection) {
  BeginInitialize(true);
  LoadSection(pSection, true);
  ApplyAll();
  return S_OK;
}

STDMETHODIMP CVideoInputChip::ReInitialize(IXmlEntry* pSection) {
  LoadSection(pSection, false);
  ApplyAll();
  return S_OK;
}

// Each parameter is passed to its own setter, so a value loaded from the configuration goes
// through the same range check and register packing as one set by a caller. The calls are virtual
// and reach a derived class's version.
void CVideoInputChip::ProgramAndApplySetters() {
  // The image is not reset to its table first: on a ReInitialize this sends the bytes earlier
  // setters left, and the calls below bring them up to date.
  if (HoldsBus()) m_pI2C->I2CWriteBlock(m_lAddress, 0, m_Image.data(), LONG(m_Image.size()));
  put_Input(Input);
  put_Standard(Standard);
  put_Resolution(Resolution);
  put_AspectRatio(AspectRatio);
  put_Contrast(Contrast);
  put_Brightness(Brightness);
  put_Saturation(Saturation);
  put_Hue(Hue);
  put_VcrModeOn(VcrSync);
  put_VerticalOffset(VerticalOffset);
  put_HorizontalOffset(HorizontalOffset);
}

void CVideoInputChip::ApplyAll() {
  ProgramAndApplySetters();
  ApplyPreprocessing();
  if (noiseReduction_) ApplyNoiseReduction();
  ApplySharpness();
  // Must follow put_Input, which sets or clears the S-Video bit that decides whether a centre
  // frequency is written.
  ApplyCenterFrequency();
}

// Needs a held bus and a register inside the image; neither is checked here, so callers test
// HoldsBus first.
HRESULT CVideoInputChip::WriteRegister(uint8_t reg) {
  return m_pI2C->I2CWrite(m_lAddress, reg, m_Image[reg]);
}

// A value outside the range (a setter's argument, or a configuration file's)
// would reach the register cut to 8 bits: it is held to the range instead.
bool CVideoInputChip::StoreInt(X_INT& parameter, LONG value) {
  if (!HoldsBus()) return false;
  parameter = WithinRange(parameter, value);
  return true;
}

// The modes are not in input order: 257 gives index 1 and mode 2, while 258 gives index 2 and mode
// 1.
int CVideoInputChip::CompositeMode(LONG value) {
  static constexpr int kModes[] = {0, 2, 1, 3};
  const LONG index = value - 256;
  return index >= 0 && index < 4 ? kModes[index] : -1;
}

STDMETHODIMP CVideoInputChip::put_Standard(LONG newVal) {
  if (!HoldsBus()) return S_OK;
  Standard = newVal;
  // Taken from the stored parameter, not from newVal, so that the registers match what the
  // parameter kept.
  const LONG group = LONG(Standard) >> 8;
  if (group >= kPal && group <= kSecam) {
    // Only bit 6 changes, as the VCR and noise reduction bits share this register: 0x0B becomes
    // 0x4B for NTSC and stays 0x0B for PAL.
    m_Image[kSyncControl] =
        uint8_t((m_Image[kSyncControl] & ~kSixtyHzBit) | (group == kNtsc ? kSixtyHzBit : 0));
    // PAL and NTSC both clear the chroma standard bits; SECAM turns 0x03 into 0x53.
    m_Image[kChromaControl] = uint8_t((m_Image[kChromaControl] & ~kChromaStandardBits) |
                                      (group == kSecam ? kSecamChroma : 0));
  }
  // Comes before the writes because it only prepares register 0x10 in the image; the third write
  // below sends it.
  ProgramStandard();
  WriteRegister(kSyncControl);
  WriteRegister(kChromaControl);
  WriteRegister(kOutputControl);
  put_VerticalOffset(VerticalOffset);
  put_HorizontalOffset(HorizontalOffset);
  TellVideoOutput(&IVideoOutputChip::put_Standard, Standard);
  NotifyOwnerFormat();
  return S_OK;
}

// No decoder register depends on the resolution. It takes effect through the width and height in
// the owner's report.
STDMETHODIMP CVideoInputChip::put_Resolution(LONG newVal) {
  if (!HoldsBus()) return S_OK;
  Resolution = newVal;
  NotifyOwnerFormat();
  return S_OK;
}

// An unknown resolution falls back to the full width of 720.
STDMETHODIMP CVideoInputChip::get_HSize(LONG* pVal) {
  static constexpr LONG kWidths[] = {720, 480, 352, 352};
  const LONG resolution = Resolution;
  if (pVal) *pVal = kWidths[resolution >= 0 && resolution < 4 ? resolution : 0];
  return S_OK;
}

// Only SIF halves the lines; the two reduced widths before it keep the full height. NTSC with SIF
// gives 240, PAL with HD1 gives 576.
STDMETHODIMP CVideoInputChip::get_VSize(LONG* pVal) {
  const bool sif = LONG(Resolution) == 3;
  if (pVal) *pVal = SixtyHz() ? (sif ? 240 : 480) : (sif ? 288 : 576);
  return S_OK;
}

// In units of 100 ns: 400000 is 40 ms, or 25 frames a second, and 333667 is about 29.97 frames a
// second.
STDMETHODIMP CVideoInputChip::get_FrameInterval(LONG* pVal) {
  if (pVal) *pVal = SixtyHz() ? 333667 : 400000;
  return S_OK;
}

// The list is empty, so the value stays what it is.
STDMETHODIMP CVideoInputChip::put_AspectRatio(LONG newVal) {
  if (HoldsBus()) AspectRatio = newVal;
  return S_OK;
}

STDMETHODIMP CVideoInputChip::put_Brightness(LONG newVal) {
  if (!StoreInt(Brightness, newVal)) return S_OK;
  m_Image[kBrightness] = uint8_t(LONG(Brightness));
  WriteRegister(kBrightness);
  return S_OK;
}

STDMETHODIMP CVideoInputChip::put_Contrast(LONG newVal) {
  if (!StoreInt(Contrast, newVal)) return S_OK;
  // Halving fits 0..255 into seven bits: 128 is written as 64 and 255 as 127. Neighbours such as
  // 128 and 129 give the same byte.
  m_Image[kContrast] = uint8_t(LONG(Contrast) / 2);
  WriteRegister(kContrast);
  return S_OK;
}

STDMETHODIMP CVideoInputChip::put_Saturation(LONG newVal) {
  if (!StoreInt(Saturation, newVal)) return S_OK;
  m_Image[kSaturation] = uint8_t(LONG(Saturation) / 2);
  WriteRegister(kSaturation);
  return S_OK;
}

STDMETHODIMP CVideoInputChip::put_Hue(LONG newVal) {
  if (!StoreInt(Hue, newVal)) return S_OK;
  // Moves the middle of the range to zero as a signed byte: 128 writes 0x00, 0 writes 0x80 (-128)
  // and 255 writes 0x7F.
  m_Image[kHue] = uint8_t(LONG(Hue) - 128);
  WriteRegister(kHue);
  return S_OK;
}

// Any nonzero value counts as on and sets every bit of the chip's mask, 0x08 or 0x18. The mask
// must stay clear of 0x40 and 0x03, which the standard and the noise reduction use in the same
// register.
STDMETHODIMP CVideoInputChip::put_VcrModeOn(LONG newVal) {
  if (!HoldsBus()) return S_OK;
  VcrSync = newVal != 0;
  m_Image[kSyncControl] =
      uint8_t((m_Image[kSyncControl] & ~vcrMask_) | (LONG(VcrSync) ? vcrMask_ : 0));
  WriteRegister(kSyncControl);
  return S_OK;
}

STDMETHODIMP CVideoInputChip::put_VerticalOffset(LONG newVal) {
  if (HoldsBus()) VerticalOffset = newVal;
  return S_OK;
}

STDMETHODIMP CVideoInputChip::put_HorizontalOffset(LONG newVal) {
  if (HoldsBus()) HorizontalOffset = newVal;
  return S_OK;
}

// The value must already sit at the mask's position, since it is not shifted. With mask 0xC0 and
// value 128, 0xC6 becomes 0x86 and the input mode in the low bits survives.
void CVideoInputChip::WriteBits(uint8_t reg, uint8_t mask, LONG value) {
  if (!HoldsBus()) return;
  m_Image[reg] = uint8_t((m_Image[reg] & ~mask) | (value & mask));
  WriteRegister(reg);
}

void CVideoInputChip::ApplyPreprocessing() { WriteBits(kInputControl, 0xC0, LONG(Preprocessing)); }

void CVideoInputChip::ApplyNoiseReduction() {
  WriteBits(kSyncControl, 0x03, LONG(VerticalNoiseReduction));
}

void CVideoInputChip::ApplySharpness() { WriteBits(kLumaControl, 0x03, LONG(Sharpness)); }

// S-Video (bit 7) has no luma trap, so its centre frequency stays 0.
void CVideoInputChip::ApplyCenterFrequency() {
  if (!HoldsBus()) return;
  uint8_t& luma = m_Image[kLumaControl];
  luma &= uint8_t(~kCenterFrequencyBits);
  // The choice 0..3 lands in bits 4 and 5: with 3, a luma byte of 0x18 is first cleared to 0x08
  // and then becomes 0x38.
  if (!(luma & kSVideoBit)) luma |= uint8_t((LONG(CenterFrequency) & 0x03) << 4);
  WriteRegister(kLumaControl);
}

// Finds the parameter by its address. The Apply methods take no value because they read the stored
// parameter themselves; a parameter without a branch here changes nothing.
void CVideoInputChip::ApplyParameter(X_PARAMETER* parameter) {
  const LONG value = parameter->get_Value();
  if (parameter == &Contrast) put_Contrast(value);
  else if (parameter == &Brightness) put_Brightness(value);
  else if (parameter == &Saturation) put_Saturation(value);
  else if (parameter == &Hue) put_Hue(value);
  else if (parameter == &Standard) put_Standard(value);
  else if (parameter == &Input) put_Input(value);
  else if (parameter == &VcrSync) put_VcrModeOn(value);
  else if (parameter == &Preprocessing) ApplyPreprocessing();
  else if (parameter == &VerticalNoiseReduction) ApplyNoiseReduction();
  else if (parameter == &Sharpness) ApplySharpness();
  else if (parameter == &CenterFrequency) ApplyCenterFrequency();
}

HRESULT CVideoInputChip::NotifyOwnerFormat() {
  // Ten of the 19 words are filled and the rest go out as zero. The receiver knows the words by
  // position, so their order must not change.
  LONG words[kVideoSettingsWords] = {};
  words[0] = Input;
  words[1] = Standard;
  words[2] = Resolution;
  get_HSize(&words[3]);
  get_VSize(&words[4]);
  words[5] = AspectRatio;
  words[6] = Contrast;
  words[7] = Brightness;
  words[8] = Saturation;
  words[9] = Hue;
  return NotifyOwner(kSettingsVideoInput, words, sizeof words);
}

// The setter is a pointer to an interface method, so one helper serves both the standard and the
// connector. Without an owner, or with one that has no video output interface, nothing happens.
void CVideoInputChip::TellVideoOutput(HRESULT (STDMETHODCALLTYPE IVideoOutputChip::*setter)(LONG),
                                      LONG value) {
  Kr4ComPtr<IVideoOutputChip> output;
  if (m_pOwner && SUCCEEDED(output.QueryFrom(m_pOwner)) && output) (output.Get()->*setter)(value);
}

// Changes the image only; the caller writes both registers. On false the image is untouched, so
// the caller can go on to test for S-Video.
bool CVideoInputChip::SelectComposite(LONG value, uint8_t mask) {
  const int composite = CompositeMode(value);
  if ((value >> 8) != 1 || composite < 0) return false;
  m_Image[kInputControl] = uint8_t((m_Image[kInputControl] & ~mask) | composite);
  m_Image[kLumaControl] &= uint8_t(~kSVideoBit);
  return true;
}

// The SAA7111.

CVideoInputChip_SAA7111::CVideoInputChip_SAA7111()
    : CVideoInputChip(kAddress, {0x00, 0x00, 0xC6, 0x20, 0x64, 0x28, 0xEB, 0xE0, 0x0B, 0x18, 0x7D,
                                 0x3D, 0x3D, 0x00, 0x03, 0x00, 0xC0, 0x4C, 0x80, 0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0},
                      0x08, true) {}

STDMETHODIMP CVideoInputChip_SAA7111::put_Input(LONG newVal) {
  if (!HoldsBus()) return S_OK;
  Input = newVal;
  const LONG value = Input;
  uint8_t& mode = m_Image[kInputControl];
  uint8_t& luma = m_Image[kLumaControl];
  if (!SelectComposite(value, 0x07) && (value & ~0xFF) == 512) {
    // S-Video1 (512) gives mode 6 and S-Video2 (513) gives 7; the preprocessing bits above stay.
    mode = uint8_t((mode & ~0x07) | ((6 | (value & 0xFF)) & 0x07));
    luma |= kSVideoBit;
  }
  WriteRegister(kInputControl);
  WriteRegister(kLumaControl);
  NotifyOwnerFormat();
  return S_OK;
}

// Replaces the whole byte, in the image only; put_Standard sends it.
void CVideoInputChip_SAA7111::ProgramStandard() {
  const LONG group = LONG(Standard) >> 8;
  if (group >= kPal && group <= kSecam) m_Image[kOutputControl] = group == kNtsc ? 0xC0 : 0xC8;
}

// The SAA7113.

namespace {

// Builds 100 registers: 20 head bytes, 0x02 at 0x40, 0xFF from 0x41 to 0x57 and four bytes from
// 0x58. What lies between and after stays zero.
std::vector<uint8_t> Saa7113Table() {
  const uint8_t head[] = {0x00, 0x08, 0x86, 0x20, 0x64, 0x58, 0xE9, 0x0D, 0x40, 0x18,
                          0x7D, 0x3D, 0x3D, 0xFD, 0x01, 0x2D, 0x00, 0x0C, 0x7B, 0x10};
  const uint8_t at58[] = {0x40, 0x54, 0x07, 0x83};
  std::vector<uint8_t> table(100, 0x00);
  std::copy(std::begin(head), std::end(head), table.begin());
  table[0x40] = 0x02;
  std::fill(table.begin() + 0x41, table.begin() + 0x58, 0xFF);
  std::copy(std::begin(at58), std::end(at58), table.begin() + 0x58);
  return table;
}

constexpr DWORD kWindow1 = 1;
constexpr DWORD kInputSelectWord = 0x2000;
constexpr DWORD kInputSelectBit = 0x800;
constexpr DWORD kCaptureWindowWords = 0x2060;
constexpr uint8_t kFiftyHzOutputBit = 0x08;

}  // namespace

CVideoInputChip_SAA7113::CVideoInputChip_SAA7113()
    : CVideoInputChip(kAddress, Saa7113Table(), 0x18, false) {}

void CVideoInputChip_SAA7113::WriteWindow1(DWORD offset, DWORD value) {
  if (m_pMemory) m_pMemory->MemoryWrite(kWindow1, offset, value);
}

STDMETHODIMP CVideoInputChip_SAA7113::put_Input(LONG newVal) {
  if (HoldsBus()) {
    Input = newVal;
    const LONG value = Input;
    uint8_t& mode = m_Image[kInputControl];
    uint8_t& luma = m_Image[kLumaControl];
    if (!SelectComposite(value, 0x0F) && (value >> 8) == 2) {
      // S-Video1 gives mode 8 and S-Video2 gives 9.
      mode = uint8_t((mode & ~0x0F) | (((value - 512) | 8) & 0x0F));
      luma = uint8_t((luma & ~kCenterFrequencyBits) | kSVideoBit);
    }
    WriteRegister(kInputControl);
    WriteRegister(kLumaControl);
    // Sends the inverted saturation past the image, then put_Saturation writes the true byte, so
    // the register changes value twice on an input change even if the setting is the same.
    m_pI2C->I2CWrite(m_lAddress, kSaturation, uint8_t(~m_Image[kSaturation]));
    put_Saturation(Saturation);
    TellVideoOutput(&IVideoOutputChip::put_Output, value);
  }
  if (m_pMemory) {
    DWORD word = 0;
    // Other bits of the word must survive, so the write is skipped when the read fails.
    if (SUCCEEDED(m_pMemory->MemoryRead(kWindow1, kInputSelectWord, &word)))
      WriteWindow1(kInputSelectWord, word | kInputSelectBit);
  }
  NotifyOwnerFormat();
  return S_OK;
}

// Without a bus the base setter would return silently; here the owner still gets a report, with
// the stored standard.
STDMETHODIMP CVideoInputChip_SAA7113::put_Standard(LONG newVal) {
  if (HoldsBus()) return CVideoInputChip::put_Standard(newVal);
  NotifyOwnerFormat();
  return S_OK;
}

void CVideoInputChip_SAA7113::ProgramStandard() {
  const LONG group = LONG(Standard) >> 8;
  if (group < kPal || group > kSecam) return;
  uint8_t& output = m_Image[kOutputControl];
  // Changes bit 3 alone and keeps the rest of the byte, unlike the SAA7111's version.
  output = uint8_t(group == kNtsc ? output & ~kFiftyHzOutputBit : output | kFiftyHzOutputBit);
  // 240 or 288 lines, half the full height that get_VSize reports.
  const DWORD active = group == kNtsc ? 0xF0 : 0x120;
  const DWORD start = group == kNtsc ? 0x0C : 0x12;
  // Fills 0x2060 to 0x206C with two pairs, each the active count followed by the start.
  for (DWORD i = 0; i < 4; ++i) WriteWindow1(kCaptureWindowWords + 4 * i, i % 2 ? start : active);
}
