/*
 * Checks per-thread initialisation counting, the format of new GUIDs and the clearing of variants.
 * The tests are independent, and each undoes the initialisation or allocation it makes.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "com/com.h"

namespace {

TEST(ComRuntime, InitialisationCountsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A second call on the same thread reports S_FALSE, even with another threading mode.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  HRESULT other = E_FAIL;
  // A new thread starts with its own count, so its first call returns S_OK although this thread is
  // already initialised.
  std::thread([&other] {
    other = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many is ignored
  // S_OK shows that the surplus call did not push the count below zero.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(ComRuntime, NewGuidsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version, 4 for random GUIDs; the top two bits of
    // Data4[0] are the variant, binary 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(ComRuntime, VariantClearFreesWhatItHolds) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
  v.vt = VT_RECORD;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
}

}  // namespace
