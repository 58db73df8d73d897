// The library's OSD rows: both classes registered under their ProgIDs and created by class
// identifier; the third OSD identifier has no class object.
#include <gtest/gtest.h>

#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "framework/component_interfaces.h"
#include "registry/tests/temp_registry.h"
#include "stream_components/class_ids.h"
#include "win32/guid.h"
#include "win32/module.h"

namespace {

DEFINE_GUID(CLSID_OsdControlUnregistered, 0xB66B020C, 0xE501, 0x4EC1, 0x8E, 0x01, 0xCE, 0x70, 0xA7,
            0x45, 0xB0, 0xFC);

TEST(CorvanetOsdRows, AreRegisteredAndCreated) {
  // Has to exist before kr4reg runs, so that the registration and the lookups below work on the
  // temporary registry.
  TempRegistry registry;
  const audio_test::CommandResult registered = audio_test::RunCommand(
      std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libCorvanet.so");
  ASSERT_EQ(registered.exitCode, 0) << registered.output;
  const struct {
    const CLSID* clsid;
    const char16_t* progId;
  } rows[] = {{&CLSID_OsdApplicator, u"OsdApplicatorProject.OsdApplicator.1"},
              {&CLSID_KrOsdControl, u"KrOsdControlProject.KrOsdControl"}};
  for (const auto& row : rows) {
    CLSID named{};
    EXPECT_EQ(CLSIDFromProgID(row.progId, &named), S_OK);
    // The identifiers are compared as strings so that a failure shows both in readable form.
    EXPECT_EQ(Kr4GuidToString(named), Kr4GuidToString(*row.clsid));
    Kr4ComPtr<IBaseComponent> component;
    // Creation goes through the registered path to the library, so this checks the registry rows
    // and the class object together.
    EXPECT_EQ(component.CoCreateInstance(*row.clsid), S_OK);
  }
  HMODULE library = nullptr;
  ASSERT_EQ(Kr4LoadComServer((std::string(KR4_LIB_DIR) + "/libCorvanet.so").c_str(), &library),
            S_OK);
  auto getClassObject =
      reinterpret_cast<Kr4DllGetClassObjectFunction>(GetProcAddress(library, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  void* factory = nullptr;
  // Asks the library's entry point directly, without the registry: the refusal must come from the
  // library itself and not from a missing registry row.
  EXPECT_EQ(getClassObject(CLSID_OsdControlUnregistered, IID_IClassFactory, &factory),
            CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
