// Component libraries registered by kr4reg (another process) and created here
// through the registry file.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "com/com.h"
#include "com/server.h"
#include "com/tests/sample.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"
#include "win32/guid.h"
#include "win32/module.h"

namespace {

const std::string kSample = std::string(KR4_BIN_DIR) + "/libcom_sample.so";

// Each test gets its own TempRegistry, since gtest builds a new fixture object per test. The
// helpers read results back through the registry API or as the file's text.
class ComServer : public ::testing::Test {
 protected:
  TempRegistry registry_;

  // Runs kr4reg with args; returns its exit code and keeps what it printed.
  int Kr4reg(const std::string& args) {
    std::string out = registry_.dir() + "/out";
    // system() returns only once the command has ended, so its text is complete when read. The >
    // empties the file on each run, so output_ holds the last run alone.
    int status =
        std::system((std::string(KR4_BIN_DIR) + "/kr4reg " + args + " >" + out + " 2>&1").c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    // system() hands back a wait status, not an exit code: exit 2 arrives as 512 and WEXITSTATUS
    // turns it into 2. A shell ended by a signal gives -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads the unnamed value of a key below HKEY_CLASSES_ROOT. The two bracketed texts keep an
  // absent key apart from a key that exists without that value, which the unregistration checks
  // depend on.
  std::string Default(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return "<missing>";
    char buf[PATH_MAX] = {};
    DWORD size = sizeof buf;
    LONG rc = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? buf : "<no value>";
  }
  std::string FileText() {
    std::ifstream in(registry_.file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // How many of the sample library's keys exist, read in one piece.
  int SampleKeysPresent() {
    const std::string clsid = "CLSID\\" + Kr4GuidToString(CLSID_SampleCounter);
    const std::string keys[] = {clsid,
                                clsid + "\\InprocServer32",
                                clsid + "\\ProgID",
                                SAMPLE_PROGID,
                                SAMPLE_PROGID ".1",
                                "AppID\\" + Kr4GuidToString(APPID_Sample),
                                "AppID\\libcom_sample.so"};
    int present = 0;
    // The transaction holds the whole count together: without it another process could register or
    // unregister between two lookups, and a mixed count such as 3 would look like a half-written
    // registration.
    Kr4RegTransaction([&]() -> LONG {
      for (const std::string& path : keys) {
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) == ERROR_SUCCESS) ++present;
        RegCloseKey(key);
      }
      return ERROR_SUCCESS;
    });
    return present;
  }
  // Must match the number of paths in SampleKeysPresent(): the race test accepts this count or 0
  // and nothing between.
  static constexpr int kSampleKeys = 7;
  std::string output_;
};

TEST_F(ComServer, RegisteredLibraryIsCreatedByClsidAndProgIdThenUnregistered) {
  ASSERT_EQ(Kr4reg(kSample), 0) << output_;
  const std::string clsid = Kr4GuidToString(CLSID_SampleCounter);
  char real[PATH_MAX];
  ASSERT_NE(realpath(kSample.c_str(), real), nullptr);
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\InprocServer32"), real);
  EXPECT_EQ(Default("clsid\\" + clsid), "SampleCounter Class");
  EXPECT_EQ(Default(SAMPLE_PROGID "\\CurVer"), SAMPLE_PROGID ".1");
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\VersionIndependentProgID"), SAMPLE_PROGID);
  const std::string appId = "AppID\\" + Kr4GuidToString(APPID_Sample);
  EXPECT_EQ(Default(appId), "Kr4Sample");
  EXPECT_EQ(Default("AppID\\libcom_sample.so"), "<no value>");  // it holds only the value AppID

  Kr4ComPtr<ISampleCounter> byClsid;
  ASSERT_EQ(byClsid.CoCreateInstance(CLSID_SampleCounter), S_OK);
  EXPECT_EQ(byClsid->LoadHookRuns(), 1);
  EXPECT_EQ(byClsid->LoadHookCreation(), S_OK);  // DllMain created its own class while loading
  EXPECT_EQ(byClsid->Increment(), 1);

  // The empty u"" prefix makes the whole joined literal UTF-16, which is what CLSIDFromProgID
  // takes here. The third spelling checks that ProgIDs ignore case.
  for (const char16_t* progId : {u"" SAMPLE_PROGID, u"" SAMPLE_PROGID ".1", u"kr4sample.counter"}) {
    CLSID found = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK);
    EXPECT_EQ(found, CLSID_SampleCounter);
    Kr4ComPtr<ISampleCounter> byProgId;
    ASSERT_EQ(byProgId.CoCreateInstance(found), S_OK);
    EXPECT_EQ(byProgId->Increment(), 1);     // a new object
    EXPECT_EQ(byProgId->LoadHookRuns(), 1);  // of the library already loaded
  }

  HMODULE library = nullptr, linked = nullptr;
  ASSERT_EQ(Kr4LoadComServer(real, &library), S_OK);
  const std::string link = registry_.dir() + "/link.so";  // another path to the same library
  ASSERT_EQ(symlink(real, link.c_str()), 0);
  // The link differs in name only, so the same module handle must come back and DllMain must not
  // run again: LoadHookRuns() stays 1.
  ASSERT_EQ(Kr4LoadComServer(link.c_str(), &linked), S_OK);
  EXPECT_EQ(linked, library);
  EXPECT_EQ(byClsid->LoadHookRuns(), 1);
  auto canUnload = reinterpret_cast<Kr4DllFunction>(GetProcAddress(library, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  // byClsid is the one object still alive, since each byProgId went with its loop pass. While it
  // lives the library answers S_FALSE, and releasing it turns the answer to S_OK.
  EXPECT_EQ(canUnload(), S_FALSE);
  byClsid.Release();
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_EQ(GetProcAddress(library, "kr4ComServer"), nullptr);  // only the entry points are visible

  ASSERT_EQ(Kr4reg("/u " + kSample), 0) << output_;
  EXPECT_EQ(Default("CLSID\\" + clsid), "<missing>");
  EXPECT_EQ(Default(SAMPLE_PROGID), "<missing>");
  EXPECT_EQ(Default(SAMPLE_PROGID ".1"), "<missing>");
  EXPECT_EQ(Default(appId), "<missing>");
  EXPECT_EQ(Default("AppID\\libcom_sample.so"), "<missing>");
  Kr4ComPtr<ISampleCounter> gone;
  // The library is still loaded in this process, but creation looks the class up in the registry,
  // so removing the keys is enough to make it unknown.
  EXPECT_EQ(gone.CoCreateInstance(CLSID_SampleCounter), REGDB_E_CLASSNOTREG);
  CLSID found;
  EXPECT_EQ(CLSIDFromProgID(u"" SAMPLE_PROGID, &found), CO_E_CLASSSTRING);
  EXPECT_EQ(Kr4reg("/u " + kSample), 0) << "unregistering twice is no error: " << output_;
}

TEST_F(ComServer, AggregatesAcrossTheLibraryBoundary) {
  ASSERT_EQ(Kr4reg(kSample), 0) << output_;
  Kr4ComPtr<ISampleCounter> plain;
  ASSERT_EQ(plain.CoCreateInstance(CLSID_SampleCounter), S_OK);
  Kr4ComPtr<IUnknown> outer;  // any object will do as the controlling unknown here
  ASSERT_EQ(outer.QueryFrom(plain.Get()), S_OK);
  // Declared after outer and so destroyed before it: an aggregated object passes reference calls
  // on its other interfaces to the controlling unknown, which has to outlive it.
  Kr4ComPtr<IUnknown> inner;
  // With an outer object only IID_IUnknown may be requested: the result is the inner object's own
  // unknown, from which its other interfaces are reached. The call further down asks for
  // IID_ISampleCounter instead and is refused.
  ASSERT_EQ(CoCreateInstance(CLSID_SampleCounter, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  Kr4ComPtr<ISampleCounter> counter;
  ASSERT_EQ(counter.QueryFrom(inner.Get()), S_OK);
  EXPECT_EQ(counter->Increment(), 1);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_SampleCounter, outer.Get(), CLSCTX_INPROC_SERVER,
                             IID_ISampleCounter, &object),
            CLASS_E_NOAGGREGATION);
}

TEST_F(ComServer, ClassesThatCannotBeReached) {
  // Starts non-null so that the check below proves a failed creation writes null to the result.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(
      CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
      E_POINTER);

  HKEY key = nullptr;
  const std::string server = "CLSID\\" + Kr4GuidToString(CLSID_SampleCounter) + "\\InprocServer32";
  // Written by hand instead of through kr4reg, so that the key can point at files kr4reg would
  // reject. The lengths passed count the terminating zero, hence sizeof and size() + 1.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, server.c_str(), &key), LONG(ERROR_SUCCESS));
  const char missing[] = "/nonexistent/libnothing.so";
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
  EXPECT_EQ(
      CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
      CO_E_DLLNOTFOUND);
  const std::string notServer = std::string(KR4_BIN_DIR) + "/libcom_not_a_server.so";
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(notServer.c_str()),
                 DWORD(notServer.size() + 1));
  RegCloseKey(key);
  EXPECT_EQ(
      CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
      CO_E_ERRORINDLL);
  EXPECT_EQ(
      CoCreateInstance(CLSID_SampleCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
      REGDB_E_CLASSNOTREG);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\x", &clsid), CO_E_CLASSSTRING);

  const std::string refusing = std::string(KR4_BIN_DIR) + "/libcom_sample_refusing.so";
  HMODULE module = nullptr;
  // This library's DllMain returns FALSE, which comes back as CO_E_ERRORINDLL with no module
  // handed out.
  EXPECT_EQ(Kr4LoadComServer(refusing.c_str(), &module), CO_E_ERRORINDLL);
  EXPECT_EQ(Kr4LoadComServer(refusing.c_str(), &module), CO_E_ERRORINDLL);  // refused for good
  EXPECT_EQ(module, nullptr);
}

TEST_F(ComServer, Kr4regExplainsWhatWentWrong) {
  const std::string notServer = std::string(KR4_BIN_DIR) + "/libcom_not_a_server.so";
  const std::string notLibrary = registry_.dir() + "/text.so";
  std::ofstream(notLibrary) << "not a library";
  // Exit code 2 covers wrong arguments and unusable libraries; 1, checked after the table, is for
  // a registry that cannot be used.
  struct Case {
    std::string args;
    int code;
    const char* says;
  } cases[] = {
      {"", 2, "needs a LIBRARY"},
      {"/x " + kSample, 2, "unknown option"},
      {registry_.dir() + "/missing.so", 2, "no such file"},
      {notLibrary, 2, "cannot load"},
      {notServer, 2, "not a component library (no DllRegisterServer)"},
      {"/u " + notServer, 2, "no DllUnregisterServer"},
      {"--help", 0, "usage"},
      {std::string(KR4_BIN_DIR) + "/libcom_sample_refusing.so", 2, "refused the load"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kr4reg(c.args), c.code) << c.args;
    EXPECT_NE(output_.find(c.says), std::string::npos) << c.args << ": " << output_;
  }
  // /dev/null is no directory, so opening a path below it fails even for root. kr4reg inherits the
  // variable from this process.
  setenv("KR4_REGISTRY", "/dev/null/registry", 1);  // cannot be used: named with the reason
  EXPECT_EQ(Kr4reg(kSample), 1);
  EXPECT_NE(output_.find(": registry /dev/null/registry: Not a directory\n"), std::string::npos)
      << output_;
}

TEST_F(ComServer, RegistrationsRacingUnregistrationsLeaveAllKeysOrNone) {
  HMODULE library = nullptr;
  ASSERT_EQ(Kr4LoadComServer(kSample.c_str(), &library), S_OK);
  const char* entries[] = {"DllRegisterServer", "DllUnregisterServer"};
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    auto call = reinterpret_cast<Kr4DllFunction>(GetProcAddress(library, entries[c]));
    ASSERT_NE(call, nullptr);
    children[c] = fork();
    // _exit() leaves without unwinding or atexit work, so a child does not run the fixture's
    // destructor or gtest's reporting a second time.
    if (children[c] == 0) {
      for (int i = 0; i < 40; ++i)
        if (FAILED(call())) _exit(1);
      _exit(0);
    }
  }
  std::set<int> seen;
  for (int running = 2; running > 0;) {
    seen.insert(SampleKeysPresent());
    for (pid_t& child : children) {
      int status = 0;
      if (child <= 0 || waitpid(child, &status, WNOHANG) != child) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "a registration or unregistration failed";
      // Marks the child as reaped, so that the check above skips it; waitpid() with 0 would mean
      // any child of the process group.
      child = 0;
      --running;
    }
  }
  // One more read once both have ended: the loop's last read may predate the final change.
  seen.insert(SampleKeysPresent());
  for (int present : seen)
    EXPECT_TRUE(present == 0 || present == kSampleKeys) << present << " keys of " << kSampleKeys;
}

TEST_F(ComServer, FailedRegistrationLeavesNothing) {
  ASSERT_EQ(Kr4reg(kSample), 0) << output_;
  const std::string before = FileText();
  HMODULE library = nullptr;
  ASSERT_EQ(Kr4LoadComServer(kSample.c_str(), &library), S_OK);
  const GUID good = {0x6D1B2C50, 0x4F50, 0x4A61, {0x8B, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};
  const GUID bad = {0x6D1B2C51, 0x4F50, 0x4A61, {0x8B, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};
  // The valid class precedes the bad one, so a registration that kept what it had written before
  // failing would leave Good behind. The bad name is split into two literals because \x01Bad would
  // take B, a and d as further hex digits.
  const Kr4ComClass classes[] = {
      {&good, nullptr, "Good", "Kr4Test.Good", nullptr, "Both", nullptr, false},
      {&bad, nullptr, "Bad",
       "Kr4Test\x01"
       "Bad",
       nullptr, "Both", nullptr, false},  // no key may have this name
  };
  // Reuses the sample's AppID under another name: had the failed call kept anything, that key
  // would now read Kr4Renamed.
  const Kr4ComServerTable table = {classes, 2, &APPID_Sample, "Kr4Renamed"};
  EXPECT_EQ(Kr4ComRegisterServer(table, library), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(Default("CLSID\\" + Kr4GuidToString(good)), "<missing>");
  EXPECT_EQ(Default("AppID\\" + Kr4GuidToString(APPID_Sample)), "Kr4Sample");
}

}  // namespace
