// The library registered with kr4reg: its whole class table row by row (registry entries,
// which class each ProgID ends up naming, creation by class identifier in another process),
// its type library record and name, the identifier without a class, aggregation, unloading,
// and unregistration leaving nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "framework/component_interfaces.h"
#include "gui/resources.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"
#include "win32/guid.h"
#include "win32/module.h"
#include "win32/strings.h"

namespace {

// Checks the library from outside and from inside: kr4reg registers it in a child process, this
// process reads the resulting keys back from HKEY_CLASSES_ROOT, and kr4host creates the classes in
// a further process. kRows is the expected state, used both as test parameters and as the list the
// aggregation test walks. A temporary registry has to exist before Reg runs, and Built and
// ExpectedClassOf read the live registry, so they mean something only after registration. The
// parameterized suite registers once for all rows, while CorvanetLibrary registers afresh for each
// test because one of them unregisters.
const std::string kLibrary = std::string(KR4_LIB_DIR) + "/libCorvanet.so";
constexpr char kOwnLib[] = "{954F7028-3EBB-435D-8ED5-30B774B85DF2}";
constexpr char kRgbLib[] = "{3FABCC84-9291-47E9-B538-C592D17BCD7A}";
constexpr char kStatusLib[] = "{007B7B5A-7B2E-457E-975B-B4CC8DA1B394}";
// Differs from the identifiers of rows 1 and 2 only in the last digit of its first group, and must
// stay out of kRows.
constexpr char kOsdControlScriptOnly[] = "{B66B020C-E501-4EC1-8E01-CE70A745B0FC}";

// The options are pasted straight in front of the path, so a non-empty one must end with a space,
// as in "/u ". An empty string registers.
audio_test::CommandResult Reg(const std::string& options) {
  return audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4reg " + options + kLibrary);
}

// Takes a class identifier in braces or a ProgID. The host is a process of its own, so it has to
// find the class through the registry and not through anything loaded here.
audio_test::CommandResult Params(const std::string& component) {
  return audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4host params " + component);
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  // Any failure to open counts as absent, not just a missing key.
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
  // One byte is held back from the zeroed buffer, so the text stays terminated even if the value
  // was stored without its null. A value of more than 511 bytes fails the query and reads as
  // "(none)", just like a missing value in an existing key.
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(text) : "(none)";
}

CLSID ClsidOf(const char* text) {
  CLSID clsid{};
  Kr4GuidFromString(std::string_view(text), &clsid);
  return clsid;
}

struct ClassRow {
  // Names the test ("Row12") and the failure trace. It is one more than the index in kRows.
  int number;
  const char* clsid;
  const char* progId;  // without ".1"
  const char* description;
  const char* threadingModel;
  const char* typeLib;
  bool videoRender;  // built by the video render's own work; skipped until it is in the table
};

// Found by GoogleTest through the argument's namespace; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const ClassRow& row, std::ostream* out) { *out << "row " << row.number; }

// The order matters. Rows 11 to 14 and 15 to 18 share their four ProgIDs, and ExpectedClassOf lets
// the later row win, so the rows must stand in the order the library registers them. Tests also
// use kRows[0] and kRows[18] by index, so a row inserted before those changes which class they
// try.
const ClassRow kRows[] = {
    {1, "{B66B020A-E501-4EC1-8E01-CE70A745B0FC}", "OsdApplicatorProject.OsdApplicator",
     "OsdApplicator Class", "Both", kOwnLib, false},
    {2, "{B66B020B-E501-4EC1-8E01-CE70A745B0FC}", "KrOsdControlProject.KrOsdControl",
     "KrOsdControl Class", "Both", kOwnLib, false},
    {3, "{67AA3AC6-A565-4C57-BCB6-2BCE0984AC9B}", "Duomarq.VideoRender", "VideoRender Class",
     "Both", kOwnLib, true},
    {4, "{67AA3AC5-A565-4C57-BCB6-2BCE0984AC9B}", "Duomarq.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Both", kOwnLib, false},
    {5, "{67AA3AC4-A565-4C57-BCB6-2BCE0984AC9B}", "Duomarq.MindlessFileWriter",
     "MindlessFileWriter Class", "Both", kOwnLib, false},
    {6, "{67AA3AC7-A565-4C57-BCB6-2BCE0984AC9B}", "Duomarq.ImageEncoder", "ImageEncoder Class",
     "Both", kOwnLib, false},
    {7, "{9B965047-1E27-42D5-A830-896C115E82E4}", "KR4.VideoRender", "VideoRender Class", "Both",
     kOwnLib, true},
    {8, "{9B965046-1E27-42D5-A830-896C115E82E4}", "KR4.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Both", kOwnLib, false},
    {9, "{9B965045-1E27-42D5-A830-896C115E82E4}", "KR4.MindlessFileWriter",
     "MindlessFileWriter Class", "Both", kOwnLib, false},
    {10, "{9B965048-1E27-42D5-A830-896C115E82E4}", "KR4.ImageEncoder", "ImageEncoder Class", "Both",
     kOwnLib, false},
    {11, "{9BA65031-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.VideoRender",
     "VideoRender Class", "Both", kOwnLib, true},
    {12, "{9BA65030-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Apartment", kOwnLib, false},
    {13, "{9BA6502F-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.MindlessFileWriter",
     "MindlessFileWriter Class", "Both", kOwnLib, false},
    {14, "{9BA65032-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.ImageEncoder",
     "ImageEncoder Class", "Both", kOwnLib, false},
    {15, "{B63737A1-7A41-4F6B-8411-CE324003AB11}", "KalemForgeparts.VideoRender",
     "VideoRender Class", "Apartment", kRgbLib, true},
    {16, "{0B8731BD-AB96-489D-8555-8BEA99BD1BC6}", "KalemForgeparts.IncrementalFileWriter",
     "IncrementalFileWriter Class", "Apartment", kRgbLib, false},
    {17, "{0B8731BB-AB96-489D-8555-8BEA99BD1BC6}", "KalemForgeparts.MindlessFileWriter",
     "MindlessFileWriter Class", "Apartment", kRgbLib, false},
    {18, "{F09197E7-C4C4-4F0E-B5B0-7E77D6A71040}", "KalemForgeparts.ImageEncoder",
     "ImageEncoder Class", "Apartment", kRgbLib, false},
    {19, "{4863AFFE-EDA6-4954-BACE-4E5B6A8FCCA5}", "OverlayMonitorProject.OverlayMonitor",
     "OverlayMonitor Class", "Both", kOwnLib, false},
    {20, "{90C27DD7-85AA-458B-BB58-A13C6E3F1D47}", "StatusMonitorProject.StatusMonitor",
     "StatusMonitor Class", "Both", kStatusLib, false},
};

// Goes by the CLSID key alone, so before registration every row counts as not built.
bool Built(const ClassRow& row) { return KeyExists(std::string("CLSID\\") + row.clsid); }

// The class a ProgID names once the table is registered: the last built row that has it.
std::string ExpectedClassOf(const char* progId) {
  std::string named = "(none)";
  // No break here, as a later match must replace an earlier one: "KalemForgeparts.ImageEncoder" is
  // first set to row 14's identifier, then to row 18's. Rows that are not built are passed over,
  // so a shared name falls back to the earlier row, or to "(none)" if neither is there.
  for (const ClassRow& row : kRows)
    if (std::string(row.progId) == progId && Built(row)) named = row.clsid;
  return named;
}

// One registration for the whole table, in a registry of the suite's own.
class CorvanetClassTable : public ::testing::TestWithParam<ClassRow> {
 protected:
  static void SetUpTestSuite() {
    // Must come before Reg, so that the registration goes to the suite's registry. The result is
    // kept for each row's test to assert, with the tool's output in the message.
    registry_ = std::make_unique<TempRegistry>();
    registered_ = Reg("");
  }
  // Ends the temporary registry with the suite; the static pointer would otherwise hold it until
  // the process exits.
  static void TearDownTestSuite() { registry_.reset(); }

  static std::unique_ptr<TempRegistry> registry_;
  static audio_test::CommandResult registered_;
};
std::unique_ptr<TempRegistry> CorvanetClassTable::registry_;
audio_test::CommandResult CorvanetClassTable::registered_;

TEST_P(CorvanetClassTable, RowIsRegisteredAndCreatedFromAnotherProcess) {
  ASSERT_EQ(registered_.exitCode, 0) << registered_.output;
  const ClassRow& row = GetParam();
  // Only video render rows may be missing. Any other row without its key goes on and fails the
  // checks below.
  if (row.videoRender && !Built(row)) GTEST_SKIP() << "video render not built";
  const std::string key = std::string("CLSID\\") + row.clsid, progId = row.progId;
  EXPECT_EQ(RegistryText(key), row.description);
  // ProgID holds the versioned name and VersionIndependentProgID the plain one.
  EXPECT_EQ(RegistryText(key + "\\ProgID"), progId + ".1");
  EXPECT_EQ(RegistryText(key + "\\VersionIndependentProgID"), progId);
  EXPECT_EQ(RegistryText(key + "\\InprocServer32"), kLibrary);
  EXPECT_EQ(RegistryText(key + "\\InprocServer32", "ThreadingModel"), row.threadingModel);
  EXPECT_EQ(RegistryText(key + "\\TypeLib"), row.typeLib);
  EXPECT_TRUE(KeyExists(key + "\\Programmable"));
  for (const std::string& name : {progId, progId + ".1"}) {
    EXPECT_EQ(RegistryText(name), row.description) << name;
    // The class named here may be another row's: row 12 expects row 16's identifier. The
    // description above still matches because rows that share a ProgID have the same one.
    EXPECT_EQ(RegistryText(name + "\\CLSID"), ExpectedClassOf(row.progId)) << name;
  }
  EXPECT_EQ(RegistryText(progId + "\\CurVer"), progId + ".1");

  // Created by identifier, because a row whose ProgID went to a later row, such as row 12, can't
  // be reached by name.
  const audio_test::CommandResult listed = Params(row.clsid);
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_THAT(listed.output, ::testing::Not(::testing::HasSubstr("kr4host:")));
}

INSTANTIATE_TEST_SUITE_P(Rows, CorvanetClassTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ClassRow>& info) {
                           // GoogleTest needs unique names made of letters and digits, which the
                           // ProgIDs with their dots are not.
                           return "Row" + std::to_string(info.param.number);
                         });

// An outer object that hands every interface but IUnknown to its inner object.
class Outer : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    // IUnknown has to be answered here: passed on, it would return the inner object's own identity
    // instead of the aggregate's.
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  // Never deletes, since the outer object lives on the test's stack.
  STDMETHODIMP_(ULONG) Release() override { return --count; }

  // Filled by CoCreateInstance and null until then, so no interface but IUnknown may be asked for
  // earlier.
  IUnknown* inner = nullptr;
  ULONG count = 1;
};

class CorvanetLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const audio_test::CommandResult registered = Reg("");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
  }

  // Built before SetUp runs, so each test registers into a new registry and the unregistration
  // test can't disturb the others.
  TempRegistry registry_;
};

TEST_F(CorvanetLibrary, RegistersItsTypeLibraryAndNamesItself) {
  const std::string version = std::string("TypeLib\\") + kOwnLib + "\\1.0";
  EXPECT_EQ(RegistryText(version), "Corvanet 1.0 Type Library");
  // The type library's path is the library itself, not a separate file.
  EXPECT_EQ(RegistryText(version + "\\0\\win32"), kLibrary);
  // The other products' libraries are only named.
  EXPECT_FALSE(KeyExists(std::string("TypeLib\\") + kRgbLib));
  EXPECT_FALSE(KeyExists(std::string("TypeLib\\") + kStatusLib));

  HMODULE library = LoadLibraryA(kLibrary.c_str());
  ASSERT_NE(library, nullptr);
  char name[64] = {};
  // The count excludes the terminating null: 8 letters, a space and 9 letters make 18.
  EXPECT_EQ(LoadStringA(library, 100, name, sizeof name), 18);
  EXPECT_STREQ(name, "Corvanet Component");
  FreeLibrary(library);
}

TEST_F(CorvanetLibrary, OsdControlScriptIdentifierHasNoClass) {
  EXPECT_FALSE(KeyExists(std::string("CLSID\\") + kOsdControlScriptOnly));
  HMODULE library = nullptr;
  ASSERT_EQ(Kr4LoadComServer(kLibrary.c_str(), &library), S_OK);
  // Asking the entry point directly shows that the library itself has no such class, not merely
  // that no key was written.
  auto getClassObject =
      reinterpret_cast<Kr4DllGetClassObjectFunction>(GetProcAddress(library, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  void* factory = nullptr;
  EXPECT_EQ(getClassObject(ClsidOf(kOsdControlScriptOnly), IID_IClassFactory, &factory),
            CLASS_E_CLASSNOTAVAILABLE);
  // Uses a class the library does have, so the null pointer is the only reason to refuse.
  EXPECT_EQ(getClassObject(ClsidOf(kRows[0].clsid), IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(Params(kOsdControlScriptOnly).exitCode, 2);
}

// Every class can be the inner object of an aggregate, and the library can be unloaded
// once no object and no lock remains.
TEST_F(CorvanetLibrary, EveryClassAggregatesAndTheLibraryUnloadsWhenNothingIsLeft) {
  HMODULE library = nullptr;
  ASSERT_EQ(Kr4LoadComServer(kLibrary.c_str(), &library), S_OK);
  using CanUnload = HRESULT (*)();
  auto canUnloadNow = reinterpret_cast<CanUnload>(GetProcAddress(library, "DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  for (const ClassRow& row : kRows) {
    if (!Built(row)) continue;
    SCOPED_TRACE(row.number);
    Outer outer;
    // COM allows an aggregated object to be created only as IUnknown. The pointer returned is the
    // inner object's own, which does not delegate to the outer one, and the test owns it.
    ASSERT_EQ(CoCreateInstance(ClsidOf(row.clsid), &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    IBaseComponent* component = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IBaseComponent, reinterpret_cast<void**>(&component)), S_OK);
    IUnknown* controlling = nullptr;
    // Asked through a delegating interface, so the request must travel back to the outer object.
    component->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&controlling));
    EXPECT_EQ(controlling, &outer) << "the inner object's interfaces answer for the aggregate";
    controlling->Release();
    component->Release();
    // Comes last, because dropping the inner object's own reference destroys it, and component
    // points into it.
    outer.inner->Release();
    // Checked after each class, so a leaked object is reported under the row that left it.
    EXPECT_EQ(canUnloadNow(), S_OK);
  }
  Kr4ComPtr<IClassFactory> factory;
  auto getClassObject =
      reinterpret_cast<Kr4DllGetClassObjectFunction>(GetProcAddress(library, "DllGetClassObject"));
  ASSERT_EQ(getClassObject(ClsidOf(kRows[18].clsid), IID_IClassFactory,
                           reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(TRUE);
  // With the factory gone, only the lock can keep the library from unloading.
  factory.Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "locked";
  // A second factory undoes the first one's lock, so the lock must be counted for the library and
  // not for one factory.
  getClassObject(ClsidOf(kRows[18].clsid), IID_IClassFactory, reinterpret_cast<void**>(&factory));
  factory->LockServer(FALSE);
  factory.Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(CorvanetLibrary, ClassesAreCreatedByProgIdInAnotherProcess) {
  // One plain name, one versioned name, and one shared by rows 13 and 17.
  for (const char* progId : {"Duomarq.MindlessFileWriter", "KR4.IncrementalFileWriter.1",
                             "KalemForgeparts.MindlessFileWriter"}) {
    const audio_test::CommandResult listed = Params(progId);
    // The writers' parameters are all internal: nothing to list, and no complaint.
    EXPECT_EQ(listed.exitCode, 0) << progId << ": " << listed.output;
    EXPECT_THAT(listed.output, ::testing::Not(::testing::HasSubstr("kr4host:"))) << progId;
  }
  // A class with something to list, which shows that the silence above isn't the host failing to
  // print.
  const audio_test::CommandResult listed = Params("StatusMonitorProject.StatusMonitor.1");
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_THAT(listed.output, ::testing::HasSubstr("Special Effect Period"));
}

TEST_F(CorvanetLibrary, UnregisteringRemovesEveryKey) {
  const audio_test::CommandResult unregistered = Reg("/u ");
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  // Only the shared folders the keys lived in may stay, and empty.
  for (const std::string& folder : {std::string(), std::string("CLSID"), std::string("TypeLib")}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, folder.empty() ? nullptr : folder.c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
      continue;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // Reset on every round, because the call overwrites it with the length of the name it found.
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      const std::string left = name;
      // The two folder names are accepted only directly under the root; any key inside CLSID or
      // TypeLib is a failure.
      EXPECT_TRUE(folder.empty() && (left == "CLSID" || left == "TypeLib"))
          << "left behind: " << folder << "\\" << left;
    }
    RegCloseKey(key);
  }
  const audio_test::CommandResult listed = Params("KR4.MindlessFileWriter");
  EXPECT_EQ(listed.exitCode, 2) << listed.output;
  EXPECT_THAT(listed.output, ::testing::HasSubstr("unknown ProgID 'KR4.MindlessFileWriter'"));
}

}  // namespace
