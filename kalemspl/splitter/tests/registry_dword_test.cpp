// The splitter's six registry values: created with their defaults by the first
// filter, repaired when unreadable, written back from the filter's fields.
#include <functional>

#include <gtest/gtest.h>

#include "dshow/dshow.h"
#include "dshow/registry_dword.h"
#include "kalemspl/splitter/splitter_filter.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"

namespace {

// Checks how the splitter's settings travel between the registry and a filter's fields. The tests
// work inside a TempRegistry, create the settings key or leave it absent, and read values back
// with Read, which keeps type and size beside the data. Where a filter is involved,
// MakeAndDropFilter spans its whole life. The order matters: new settings are looked up only after
// that call returns, because the filter's end is what stores them.
struct Value {
  DWORD type = 0;
  DWORD size = 0;
  DWORD data = 0;
};

// A size of 0 stands for a missing key, a missing value or one that does not fit a DWORD.
Value Read(const char* name) {
  Value value;
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, kSplitterSettingsKey, &key) != ERROR_SUCCESS) return value;
  value.size = sizeof value.data;
  // An eight-byte value makes this query fail with ERROR_MORE_DATA, and the size it then reports
  // is overwritten with 0.
  if (RegQueryValueExA(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.data),
                       &value.size) != ERROR_SUCCESS)
    value.size = 0;
  RegCloseKey(key);
  return value;
}

void CreateKey() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kSplitterSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A filter made and released, as a graph would.
void MakeAndDropFilter(const std::function<void(MpegSplitterFilter&)>& use = nullptr) {
  HRESULT hr = S_OK;
  CUnknown* filter = MpegSplitterFilter::CreateInstance(nullptr, &hr);
  ASSERT_NE(filter, nullptr);
  // The base classes create an object with a count of zero, so this reference is the only one and
  // its release below destroys the filter.
  filter->NonDelegatingAddRef();
  if (use) use(*static_cast<MpegSplitterFilter*>(filter));
  filter->NonDelegatingRelease();
}

TEST(SplitterRegistry, TheFirstFilterCreatesTheSixValuesWithTheirDefaults) {
  TempRegistry registry;
  CreateKey();
  MakeAndDropFilter();
  const struct {
    const char* name;
    DWORD value;
  } kDefaults[] = {{"ISTREAMING", 0},     {"SAMPLE_SIZE", 2048},       {"PARSEMODE_FLAG", 0},
                   {"PARSETYPE_FLAG", 1}, {"TIMEVIDEO_BUFF", 5000000}, {"PARSELEVEL_FLAG", 8}};
  for (const auto& expected : kDefaults) {
    const Value value = Read(expected.name);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD)) << expected.name;
    EXPECT_EQ(value.size, 4u) << expected.name;
    EXPECT_EQ(value.data, expected.value) << expected.name;
  }
}

TEST(SplitterRegistry, WithoutTheKeyNothingIsWrittenAndDefaultsHold) {
  TempRegistry registry;
  EXPECT_EQ(GetRegistryDword(kSplitterSettingsKey, "SAMPLE_SIZE", 2048), 2048u);
  // Read fails to open the key here, which shows that asking for a default did not create it.
  EXPECT_EQ(Read("SAMPLE_SIZE").size, 0u);
}

TEST(SplitterRegistry, AnOversizedValueIsRepairedAndFieldsAreWrittenBack) {
  TempRegistry registry;
  CreateKey();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, kSplitterSettingsKey, &key), ERROR_SUCCESS);
  // The low four bytes alone would read as 4096, so getting 2048 back proves that the default was
  // used and not a truncated value.
  const unsigned long long eight = 4096;
  RegSetValueExA(key, "SAMPLE_SIZE", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&eight), 8);
  const DWORD negative = 0xFFFFFFF0u;
  RegSetValueExA(key, "TIMEVIDEO_BUFF", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&negative), 4);
  RegCloseKey(key);
  MakeAndDropFilter([](MpegSplitterFilter& filter) {
    LONG sampleSize, mode, type, level;
    LONGLONG videoBuffer;
    filter.GetSettings(&sampleSize, &mode, &type, &level, &videoBuffer);
    EXPECT_EQ(sampleSize, 2048);
    EXPECT_EQ(videoBuffer, -16);  // sign-extended
    // Unconnected, new settings are taken; they reach the registry with the filter's end.
    EXPECT_EQ(filter.SetSettings(4096, 1, 1, 16, 3000000), S_OK);
  });
  // The type was REG_BINARY before the filter ran.
  EXPECT_EQ(Read("SAMPLE_SIZE").type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(Read("SAMPLE_SIZE").data, 4096u);
  EXPECT_EQ(Read("PARSEMODE_FLAG").data, 1u);
  EXPECT_EQ(Read("PARSELEVEL_FLAG").data, 16u);
  EXPECT_EQ(Read("TIMEVIDEO_BUFF").data, 3000000u);
}

}  // namespace
