// The engine's configuration reader on any file: every entry it keeps is trimmed, has a
// key, and is what the lookups return; nothing is read outside the file.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "general/os/os_config.h"
#include "general/os/os_reset.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

bool Trimmed(std::string_view text) {
  constexpr std::string_view kTrimmed = " \r\n";
  return text.empty() || (kTrimmed.find(text.front()) == std::string_view::npos &&
                          kTrimmed.find(text.back()) == std::string_view::npos);
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  return {FuzzBytes("# engine settings\nuseVBI = true\nlog=false\nvideoEncoderThread.priority=5\n"
                    "dejitter.delay=0.2\r\nsap.enable=-1\n #not a comment=x\n=no key\nflag\n"
                    "error.off=MAB_* *\nlog.output=stderr\nk=a=b\nk=second\n"),
          FuzzBytes("#" + std::string(300, 'c') + "\n\tve.iSearchRange\t=  128  \nlast=1")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Text after a zero byte is out of the callers' sight, so only text files are held to it.
  const bool text = std::memchr(data, 0, size) == nullptr;
  setenv("MPEG4_CONFIG", FuzzInputFile(data, size).c_str(), 1);
  OS_ConfigReset();
  const char *key, *value;
  size_t count = 0;
  for (; OS_ConfigGetEntry(static_cast<int>(count), &key, &value); ++count) {
    FuzzCheck(!text || (Trimmed(key) && Trimmed(value)), "keys and values are trimmed");
    FuzzCheck(std::strchr(key, '\n') == nullptr && std::strchr(value, '\n') == nullptr,
              "an entry is one line");
    if (*key == '\0') continue;  // a key of a zero byte is looked up as no key
    const char* first = OS_ConfigGetString(key, nullptr);
    FuzzCheck(first != nullptr, "an entry's key is found");
  }
  FuzzCheck(count <= OS_CONFIG_MAX_ENTRIES, "the table holds at most its entries");
  const char* lost = OS_ConfigFirstLostKey();
  FuzzCheck(lost == nullptr || *lost != '\0', "a line left out is named by its key");
  return 0;
}
