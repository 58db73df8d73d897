// The library registered with kr4reg: each file writer and image encoder class under its four
// identifiers, ProgIDs, threading models and type libraries, created by ProgID
// in another process and by class identifier here; unregistration removes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "framework/class_ids.h"
#include "framework/device_interfaces.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"
#include "stream_components/class_ids.h"
#include "win32/guid.h"
#include "win32/strings.h"

namespace {

const std::string kLibrary = std::string(KR4_LIB_DIR) + "/libCorvanet.so";

audio_test::CommandResult Reg(const std::string& options) {
  return audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4reg " + options + kLibrary);
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The value of HKCR\path (default value when name is null), or "(none)".
std::string RegistryText(const std::string& path, const char* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "(none)";
  char text[512] = {};
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(text) : "(none)";
}

struct ClassRow {
  const CLSID* clsid;
  const char* progId;  // without ".1"
  const char* description;
  const char* threadingModel;
  const GUID* typeLib;
  bool ownsProgId;  // false: a later row registers the same ProgID
  const IID* face;  // the sink's own interface
};

const ClassRow kRows[] = {
    {&CLSID_IncrementalFileWriterCorvanet, "Duomarq.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Both", &LIBID_CorvanetLib, true, &IID_IMindlessFileWriter},
    {&CLSID_MindlessFileWriterCorvanet, "Duomarq.MindlessFileWriter", "MindlessFileWriter Class",
     "Both", &LIBID_CorvanetLib, true, &IID_IMindlessFileWriter},
    {&CLSID_IncrementalFileWriter, "KR4.IncrementalFileWriter", "IncrementalFileWriter Class",
     "Both", &LIBID_CorvanetLib, true, &IID_IMindlessFileWriter},
    {&CLSID_MindlessFileWriter, "KR4.MindlessFileWriter", "MindlessFileWriter Class", "Both",
     &LIBID_CorvanetLib, true, &IID_IMindlessFileWriter},
    {&CLSID_IncrementalFileWriterKR4T9, "KalemForgeparts.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Apartment", &LIBID_CorvanetLib, false,
     &IID_IMindlessFileWriter},
    {&CLSID_MindlessFileWriterKR4T9, "KalemForgeparts.MindlessFileWriter",
     "MindlessFileWriter Class", "Both", &LIBID_CorvanetLib, false, &IID_IMindlessFileWriter},
    {&CLSID_IncrementalFileWriterKRRGB, "KalemForgeparts.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Apartment", &LIBID_KRRGBLib, true, &IID_IMindlessFileWriter},
    {&CLSID_MindlessFileWriterKRRGB, "KalemForgeparts.MindlessFileWriter",
     "MindlessFileWriter Class", "Apartment", &LIBID_KRRGBLib, true, &IID_IMindlessFileWriter},
    {&CLSID_ImageEncoderCorvanet, "Duomarq.ImageEncoder", "ImageEncoder Class", "Both",
     &LIBID_CorvanetLib, true, &IID_IImageEncoder},
    {&CLSID_ImageEncoder, "KR4.ImageEncoder", "ImageEncoder Class", "Both", &LIBID_CorvanetLib,
     true, &IID_IImageEncoder},
    {&CLSID_ImageEncoderKR4T9, "KalemForgeparts.ImageEncoder", "ImageEncoder Class", "Both",
     &LIBID_CorvanetLib, false, &IID_IImageEncoder},
    {&CLSID_ImageEncoderKRRGB, "KalemForgeparts.ImageEncoder", "ImageEncoder Class", "Apartment",
     &LIBID_KRRGBLib, true, &IID_IImageEncoder},
};

class CorvanetLibrary : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

TEST_F(CorvanetLibrary, RegistersEverySinkClassAsItsRowSays) {
  const audio_test::CommandResult registered = Reg("");
  ASSERT_EQ(registered.exitCode, 0) << registered.output;

  for (const ClassRow& row : kRows) {
    const std::string clsid = Kr4GuidToString(*row.clsid), key = "CLSID\\" + clsid;
    SCOPED_TRACE(clsid);
    EXPECT_EQ(RegistryText(key), row.description);
    EXPECT_EQ(RegistryText(key + "\\ProgID"), std::string(row.progId) + ".1");
    EXPECT_EQ(RegistryText(key + "\\VersionIndependentProgID"), row.progId);
    EXPECT_EQ(RegistryText(key + "\\InprocServer32", "ThreadingModel"), row.threadingModel);
    EXPECT_EQ(RegistryText(key + "\\TypeLib"), Kr4GuidToString(*row.typeLib));
    EXPECT_TRUE(KeyExists(key + "\\Programmable"));
    if (!row.ownsProgId) continue;
    for (const std::string& progId : {std::string(row.progId), std::string(row.progId) + ".1"}) {
      CLSID named{};
      EXPECT_EQ(CLSIDFromProgID(Kr4Utf8ToUtf16(progId).c_str(), &named), S_OK) << progId;
      EXPECT_EQ(Kr4GuidToString(named), clsid) << progId;
    }
    EXPECT_EQ(RegistryText(std::string(row.progId) + "\\CurVer"), std::string(row.progId) + ".1");
  }

  // Each identifier makes a sink of its own.
  for (const ClassRow& row : kRows) {
    IUnknown* sink = nullptr;
    EXPECT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, *row.face,
                               reinterpret_cast<void**>(&sink)),
              S_OK)
        << Kr4GuidToString(*row.clsid);
    if (sink) sink->Release();
  }
}

TEST_F(CorvanetLibrary, ClassesAreCreatedByProgIdInAnotherProcess) {
  ASSERT_EQ(Reg("").exitCode, 0);
  for (const char* progId : {"Duomarq.MindlessFileWriter", "KR4.IncrementalFileWriter.1",
                             "KalemForgeparts.MindlessFileWriter"}) {
    const audio_test::CommandResult listed =
        audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4host params " + progId);
    // The writers' parameters are all internal: nothing to list, and no complaint.
    EXPECT_EQ(listed.exitCode, 0) << progId << ": " << listed.output;
    EXPECT_THAT(listed.output, ::testing::Not(::testing::HasSubstr("kr4host:"))) << progId;
  }
}

TEST_F(CorvanetLibrary, UnregisteringRemovesEveryClassAndProgId) {
  ASSERT_EQ(Reg("").exitCode, 0);
  const audio_test::CommandResult unregistered = Reg("/u ");
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  for (const ClassRow& row : kRows) {
    EXPECT_FALSE(KeyExists("CLSID\\" + Kr4GuidToString(*row.clsid)));
    EXPECT_FALSE(KeyExists(row.progId));
  }
  const audio_test::CommandResult listed =
      audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4host params KR4.MindlessFileWriter");
  EXPECT_EQ(listed.exitCode, 2) << listed.output;
  EXPECT_THAT(listed.output, ::testing::HasSubstr("unknown ProgID 'KR4.MindlessFileWriter'"));
}

}  // namespace
