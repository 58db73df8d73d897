/*
 * Programs a video encoder over I2C, keeping a byte image of its 128 registers. Initialize and
 * ReInitialize load the parameters, send the default table and then run the setters, which replace
 * the defaults that depend on the connector, the correction and the standard. The input chip calls
 * the same setters to make the output follow it. Output and standard changes reach the stored
 * values and the image even without a bus; only the I2C write is then left out.
 */
#include "board_control/chips/video_output_chip.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint8_t kTableStart = 0x26;
// Register 0x25 lies between the two blocks that Program sends and is written by neither.
constexpr LONG kZeroedRegisters = 37;  // 0x00 to 0x24
constexpr uint8_t kTable[] = {
    0x00, 0x00, 0x21, 0x1D, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x1A, 0x1A, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x3F, 0x3F, 0x3F, 0x80, 0x80,
    0x80, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x76, 0xA5, 0x3A, 0x2E, 0x2E, 0x00, 0x16,
    0xAD, 0xCB, 0x8A, 0x09, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x20, 0x06, 0x28, 0x80, 0x00, 0x1A,
    0x94, 0x61, 0x42, 0x02, 0x00, 0x05, 0x16, 0x04, 0x16, 0x17, 0x37, 0x40, 0x00, 0x00, 0x00};
// 0x26 plus 90 is 0x80, the size of the image, so the copy in ResetImage ends exactly at its last
// register.
static_assert(sizeof kTable == 90);

constexpr uint8_t kOutputSelect = 0x2D;
constexpr uint8_t kCorrectionControl = 0x3A;

// The standard's registers, written in this order; one column per group
// (PAL, NTSC, SECAM).
struct StandardRegister {
  uint8_t reg;
  uint8_t values[3];
};
// kTable already holds the PAL column: register 0x28 is its third byte, 0x21.
constexpr StandardRegister kStandardRegisters[] = {
    {0x28, {0x21, 0x19, 0x21}}, {0x5A, {0x0F, 0x88, 0x0F}}, {0x61, {0x16, 0x15, 0x18}},
    {0x62, {0xAD, 0xBF, 0xAD}}, {0x63, {0xCB, 0x1F, 0xB2}}, {0x64, {0x8A, 0x7C, 0x3B}},
    {0x65, {0x09, 0xF0, 0xA3}}, {0x66, {0x2A, 0x21, 0x28}}, {0x7B, {0x37, 0xD3, 0x37}},
    {0x7C, {0x40, 0x00, 0x40}}};

}  // namespace

CVideoOutputChip_SAA7129H::CVideoOutputChip_SAA7129H()
    : CChipComponent(u"Video Output"),
      Output(Self(), u"Output", nullptr, 256, 256, {{256, u"Composite"}, {512, u"S-Video"}}),
      Standard(Self(), u"Standard", nullptr, 0, 0, {{0, u"PAL"}, {256, u"NTSC"}, {512, u"SECAM"}}),
      PassThrough(Self(), u"Pass Through", 1, 1),
      Correction(Self(), u"Correction", 1, 1),
      m_Image{} {
  ResetImage();
  List({&Output, &Correction});
}

STDMETHODIMP CVideoOutputChip_SAA7129H::Initialize(IXmlEntry* pSection) {
  const HRESULT hr = BeginInitialize(false);
  LoadSection(pSection, true);
  Program();
  ApplyAll();
  return hr;
}

STDMETHODIMP CVideoOutputChip_SAA7129H::ReInitialize(IXmlEntry* pSection) {
  LoadSection(pSection, false);
  Program();
  ApplyAll();
  return S_OK;
}

void CVideoOutputChip_SAA7129H::ResetImage() {
  m_Image.fill(0);
  std::copy(std::begin(kTable), std::end(kTable), m_Image.begin() + kTableStart);
}

// Puts the defaults back over whatever the setters wrote, so ApplyAll has to follow. Without a bus
// the image keeps its present bytes.
void CVideoOutputChip_SAA7129H::Program() {
  if (!HoldsBus()) return;
  ResetImage();
  m_pI2C->I2CWriteBlock(kAddress, 0, m_Image.data(), kZeroedRegisters);
  m_pI2C->I2CWriteBlock(kAddress, kTableStart, m_Image.data() + kTableStart, sizeof kTable);
}

void CVideoOutputChip_SAA7129H::ApplyAll() {
  put_Output(Output);
  put_Standard(Standard);
  put_PassThroughOn(PassThrough);
}

void CVideoOutputChip_SAA7129H::WriteRegister(uint8_t reg, uint8_t value) {
  m_Image[reg] = value;
  if (HoldsBus()) m_pI2C->I2CWrite(kAddress, reg, value);
}

// The input chip hands on its own input values (S-Video2 is 513): the group's
// value is what the output keeps, so that the stored setting names the
// connector the chip drives.
STDMETHODIMP CVideoOutputChip_SAA7129H::put_Output(LONG newVal) {
  // Drops the low byte: 513 becomes 512, the listed S-Video value.
  const LONG group = newVal & ~0xFF;
  Output = group;
  switch (group) {
    case 0x100:
      WriteRegister(kOutputSelect, 0xB0);
      break;
    case 0x200:
      WriteRegister(kOutputSelect, 0x3F);
      break;
    case 0x300:
      WriteRegister(kOutputSelect, 0x07);
      break;
    // An unknown group leaves the connector register as it was; the correction below is still
    // written.
    default:
      break;
  }
  // The correction has no setter of its own, so ApplyParameter calls put_Output with the stored
  // output to get it written.
  WriteRegister(kCorrectionControl, LONG(Correction) ? 0x12 : 0x02);
  return S_OK;
}

STDMETHODIMP CVideoOutputChip_SAA7129H::put_Standard(LONG newVal) {
  Standard = newVal & ~0xFF;
  const LONG group = newVal >> 8;
  // Keeps the index within the three columns. A value such as 257 is stored as 256 and picks
  // column 1, so 0x28 gets 0x19; an unknown group writes no register.
  if (group < 0 || group > 2) return S_OK;
  for (const StandardRegister& r : kStandardRegisters) WriteRegister(r.reg, r.values[group]);
  return S_OK;
}

// Only stores the flag, and only while the bus is held; no register depends on it.
STDMETHODIMP CVideoOutputChip_SAA7129H::put_PassThroughOn(LONG newVal) {
  if (HoldsBus()) PassThrough = newVal != 0;
  return S_OK;
}

void CVideoOutputChip_SAA7129H::ApplyParameter(X_PARAMETER* parameter) {
  const LONG value = parameter->get_Value();
  if (parameter == &Output) put_Output(value);
  else if (parameter == &Correction) put_Output(Output);
  else if (parameter == &Standard) put_Standard(value);
  else if (parameter == &PassThrough) put_PassThroughOn(value);
}
