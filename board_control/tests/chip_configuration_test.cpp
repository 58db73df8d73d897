// Every chip's listed parameters go into its configuration section, survive a
// file, and come back at the next Initialize.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "board_control/chips/audio_input_chip.h"
#include "board_control/chips/video_input_chip.h"
#include "board_control/chips/video_output_chip.h"
#include "com/ptr.h"
#include "framework/scoped_bstr.h"
#include "host/xml_storage.h"

namespace {

// One parameter to set and expect back. The name is the text get_Parameter looks it up by, so it
// must match the chip's own spelling, spaces included, as in "VCR Sync".
struct Setting {
  const char16_t* name;
  LONG value;
};

struct ChipCase {
  const char* name;
  std::function<void(IBaseComponent**)> make;
  std::vector<Setting> settings;  // listed parameters away from their defaults
};

// gtest finds this overload through the argument's type and prints the case by name instead of
// dumping the bytes of the struct.
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

// Gives the cases one plain function signature for all chip classes. The object is made without an
// outer object and its reference goes to the caller through the out pointer.
template <class Chip>
void Make(IBaseComponent** chip) {
  Kr4CreateComObject<Chip>(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(chip));
}

// A missing parameter gives -12345, a value no case lists, so the comparison in the test fails
// instead of a null pointer being followed.
LONG ValueOf(IBaseComponent* chip, const char16_t* name) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(chip);
  X_PARAMETER* parameter = nullptr;
  CScopedBstr text(name);
  parameters->get_Parameter(text, &parameter);
  return parameter ? parameter->get_Value() : -12345;
}

// Reads the value back at once, so a value the parameter does not take as given fails here and not
// after the file. A failed ASSERT leaves this helper, not the test that called it.
void SetValue(IBaseComponent* chip, const char16_t* name, LONG value) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(chip);
  X_PARAMETER* parameter = nullptr;
  CScopedBstr text(name);
  parameters->get_Parameter(text, &parameter);
  ASSERT_NE(parameter, nullptr);
  parameter->put_Value(value);
  ASSERT_EQ(parameter->get_Value(), value);
}

class ChipConfigurationTest : public ::testing::TestWithParam<ChipCase> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kr4chips-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  CScopedBstr Location() const {
    const std::string path = dir_ + "/chip.xml";
    // Widens the path byte by byte, which is right for ASCII paths like the one made in SetUp.
    return CScopedBstr(std::u16string(path.begin(), path.end()).c_str());
  }

  std::string dir_;
};

TEST_P(ChipConfigurationTest, ListedParametersRoundTripThroughAFile) {
  const ChipCase& c = GetParam();
  {
    // This storage and chip live in a scope of their own and are gone before the load, so the
    // values can reach the second chip through the file alone.
    Kr4ComPtr<IXmlStorage> storage;
    storage.Attach(CXmlStorage::Create());
    Kr4ComPtr<IXmlEntry> section;
    CScopedBstr element(u"Chip");
    ASSERT_EQ(storage->create_ChildEntry(element, &section), S_OK);
    Kr4ComPtr<IBaseComponent> chip;
    c.make(&chip);
    for (const Setting& s : c.settings) SetValue(chip.Get(), s.name, s.value);
    ASSERT_EQ(chip->UnInitialize(section.Get()), S_OK);
    ASSERT_EQ(storage->Save(Location()), S_OK);
  }
  Kr4ComPtr<IXmlStorage> storage;
  storage.Attach(CXmlStorage::Create());
  ASSERT_EQ(storage->Load(Location()), S_OK);
  Kr4ComPtr<IXmlEntry> section;
  // The "Chip" entry created as a child of the fresh storage comes back as the root of the loaded
  // one.
  storage->get_Root(&section);
  Kr4ComPtr<IBaseComponent> chip;
  c.make(&chip);
  ASSERT_EQ(chip->Initialize(section.Get()), S_OK);
  // A failure is labelled with the first three characters of the name, "Inp" for "Input", so a
  // listed name needs at least three; "Hue" just has them.
  for (const Setting& s : c.settings)
    EXPECT_EQ(ValueOf(chip.Get(), s.name), s.value) << std::string(s.name, s.name + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ChipConfigurationTest,
    ::testing::Values(
        ChipCase{"SAA7111",
                 Make<CVideoInputChip_SAA7111>,
                 {{u"Input", 513},
                  {u"Standard", 256},
                  {u"Contrast", 10},
                  {u"Brightness", 20},
                  {u"Saturation", 30},
                  {u"Hue", 40},
                  {u"VCR Sync", 1},
                  {u"Preprocessing", 128},
                  {u"Vertical Noise Reduction", 3},
                  {u"Sharpness", 2},
                  {u"Center Frequency", 1}}},
        ChipCase{"SAA7113",
                 Make<CVideoInputChip_SAA7113>,
                 {{u"Input", 258}, {u"Standard", 512}, {u"Hue", 0}, {u"Sharpness", 3}}},
        ChipCase{
            "SAA7129H", Make<CVideoOutputChip_SAA7129H>, {{u"Output", 512}, {u"Correction", 0}}},
        ChipCase{
            "AudioInput", Make<CAudioInputChip>, {{u"Volume Left", 100}, {u"Volume Right", 255}}}),
    [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

}  // namespace
