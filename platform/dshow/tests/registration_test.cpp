// A filter library's registration: the keys it writes, case-insensitive lookups
// by the filter's settings code, creation through the registry, and removal.
#include <cctype>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "com/com.h"
#include "dshow/dshow.h"
#include "dshow/tests/sample_filter.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"
#include "win32/guid.h"
#include "win32/module.h"

namespace {

const std::string kLibrary = std::string(KR4_BIN_DIR) + "/libdshow_sample_filter.so";

std::string Lower(std::string text) {
  // tolower is defined for unsigned char values and EOF, so a plain char that may be negative is
  // converted first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Loads the filter library for each test and reaches its registration functions by name, as a
// registration tool would.
class DShowRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = LoadLibraryA(kLibrary.c_str());
    ASSERT_NE(library_, nullptr);
  }
  void TearDown() override { FreeLibrary(library_); }
  HRESULT Call(const char* entry) {
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_, entry));
    // A missing export becomes E_FAIL, so a test fails on its result instead of calling a null
    // pointer.
    return function ? function() : E_FAIL;
  }
  static bool Open(const std::string& path, HKEY* key) {
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
  }
  // A null name reads the key's default value. The text "<missing>" keeps an absent value apart
  // from an empty one in a failure message.
  static std::string String(HKEY key, const char* name) {
    char text[PATH_MAX] = {};
    DWORD size = sizeof text;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS)
      return "<missing>";
    return text;
  }
  // Returns 0 when the value is absent, so a test should compare with something other than 0 to
  // prove that it exists.
  static DWORD Dword(HKEY key, const char* name) {
    DWORD value = 0, size = sizeof value;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
  }

  TempRegistry registry_;
  HMODULE library_ = nullptr;
  const std::string clsid_ = Kr4GuidToString(CLSID_Kr4SampleFilter);
};

// Key and value names are written in one case and looked up in another throughout, as registry
// names ignore case.
TEST_F(DShowRegistration, WritesTheKeysSettingsCodeOpensWhateverTheCase) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);

  HKEY server = nullptr;
  ASSERT_TRUE(Open(Lower("CLSID\\" + clsid_ + "\\InprocServer32"), &server));
  char path[PATH_MAX] = {};
  // The expected path comes from the loaded module, because registration records the library's own
  // file name.
  GetModuleFileNameA(library_, path, sizeof path);
  EXPECT_EQ(String(server, nullptr), path);
  EXPECT_EQ(String(server, "threadingmodel"), "Both");
  // What a filter's settings code does: a value of its own beside the server's.
  DWORD value = 3;
  ASSERT_EQ(RegSetValueExA(server, "DEC_TYPE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                           sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(server);
  // The same key again under a third spelling; the value written above as DEC_TYPE must be found
  // as dec_type.
  ASSERT_TRUE(Open("clsid\\" + clsid_ + "\\INPROCSERVER32", &server));
  EXPECT_EQ(Dword(server, "dec_type"), 3u);
  RegCloseKey(server);

  HKEY instance = nullptr;
  const std::string instancePath =
      "CLSID\\" + Kr4GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + clsid_;
  ASSERT_TRUE(Open(instancePath, &instance));
  EXPECT_EQ(String(instance, "FriendlyName"), "KR4 Sample Filter");
  EXPECT_EQ(Dword(instance, "Merit"), KR4_SAMPLE_FILTER_MERIT);
  RegCloseKey(instance);
  HKEY pin = nullptr;
  ASSERT_TRUE(Open(instancePath + "\\Pins\\Output", &pin));
  EXPECT_EQ(Dword(pin, "Direction"), DWORD(PINDIR_OUTPUT));
  RegCloseKey(pin);
  HKEY types = nullptr;
  EXPECT_TRUE(Open(instancePath + "\\Pins\\Input\\Types\\" + Kr4GuidToString(MEDIATYPE_Audio) +
                       "\\" + Kr4GuidToString(MEDIASUBTYPE_MPEG2_AUDIO),
                   &types));
  RegCloseKey(types);
}

// Creates the filter by its class id alone, so the path written at registration has to lead back
// to the library.
TEST_F(DShowRegistration, TheRegisteredFilterIsCreatedThroughTheRegistry) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Kr4SampleFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Kr4SampleFilter);
  IPin* pin = nullptr;
  // This is the pin's id, which differs from the name "Input" in the setup record.
  EXPECT_EQ(filter->FindPin(u"In", &pin), S_OK);
  if (pin) pin->Release();
  // The filter must go before CoUninitialize, which may unload the library that holds its code.
  filter->Release();
  CoUninitialize();
}

// Adds a value that registration did not write, then checks that it does not keep the key from
// being removed.
TEST_F(DShowRegistration, UnregisteringRemovesTheKeysWithTheSettingsValues) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  HKEY server = nullptr;
  ASSERT_TRUE(Open("CLSID\\" + clsid_ + "\\InprocServer32", &server));
  DWORD value = 1;
  RegSetValueExA(server, "DISPLAY_FLAG", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                 sizeof value);
  RegCloseKey(server);

  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  HKEY key = nullptr;
  // The whole class key is looked up, not just its server subkey, so nothing of the branch may
  // remain.
  EXPECT_FALSE(Open("CLSID\\" + clsid_, &key));
  EXPECT_FALSE(Open(
      "CLSID\\" + Kr4GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + clsid_, &key));
  // Twice is no error.
  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
}

}  // namespace
