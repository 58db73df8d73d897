// The registry file reader: any text is refused with a reason or read into a
// hive that writes back to text which reads to the same hive.
#include <string>

#include "registry/internal/registry_file.h"
#include "registry/registry.h"
#include "tests/fuzz/fuzz_target.h"

using namespace kr4::registry;

FuzzSeeds MakeFuzzSeeds() {
  Hive hive;
  Key& key =
      hive.roots[kClassesRoot].AddChild("CLSID").AddChild("{6A2F0003-5B1C-4E0A-9A31-7C2D44106E01}");
  key.SetValue("", REG_SZ, FuzzBytes(std::string_view("Desc \"q\" \\\n\0", 12)));
  key.SetValue("ThreadingModel", REG_EXPAND_SZ, FuzzBytes("Both"));
  key.SetValue("List", REG_MULTI_SZ, FuzzBytes(std::string_view("one\0two\0\0", 9)));
  key.SetValue("Count", REG_DWORD, {0x2a, 0, 0, 0});
  key.SetValue("Blob", REG_BINARY, {1, 0xff});
  key.SetValue("Odd", 11, {1, 2, 3});
  hive.roots[kLocalMachine].AddChild("Software").AddChild("Kr4");
  return {FuzzBytes(FormatHive(hive)), {}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Hive hive;
  std::string error;
  if (!ParseHive({reinterpret_cast<const char*>(data), size}, hive, error)) {
    FuzzCheck(!error.empty(), "a refused registry file has a reason");
    return 0;
  }
  const std::string text = FormatHive(hive);
  Hive again;
  FuzzCheck(ParseHive(text, again, error), "the registry file reads what it writes");
  FuzzCheck(FormatHive(again) == text, "the registry file reads back the hive it wrote");
  return 0;
}
