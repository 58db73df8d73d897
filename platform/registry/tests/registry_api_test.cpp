/*
 * Tests the Reg* functions through their public interface, on a registry file that TempRegistry
 * supplies. Most tests build keys with Create and SetString and look at them again through other
 * handles or spellings. Where it matters what reached the disk, they read the file itself with
 * FileText, past the store's cached tree. Others write the file directly to see how damaged text
 * is reported, or change it from several threads or within a transaction.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "registry/tests/temp_registry.h"

namespace {

// The test framework builds a new fixture for each test, so each has its own TempRegistry. The
// helpers check their calls themselves, which keeps the tests to the steps they are about.
class RegistryApi : public ::testing::Test {
 protected:
  TempRegistry registry_;

  // Returns null after a failed creation, since EXPECT lets the test go on. The caller closes the
  // handle.
  HKEY Create(HKEY parent, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              LONG(ERROR_SUCCESS));
    return key;
  }
  // Stores the terminator with the text, so "Both" takes 5 bytes. ASSERT needs a function
  // returning void and leaves only this helper, not the test that called it.
  void SetString(HKEY key, const char* name, const char* text) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             DWORD(strlen(text) + 1)),
              LONG(ERROR_SUCCESS));
  }
  std::string FileText() {
    std::ifstream in(registry_.file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RegistryApi, NamesAreCaseInsensitiveAndKeepTheirCase) {
  HKEY key = Create(HKEY_CLASSES_ROOT, "CLSID\\{AB12}\\InprocServer32");
  SetString(key, "ThreadingModel", "Both");
  // A null name and the empty name used in the query further down mean the same value, the key's
  // default one.
  SetString(key, nullptr, "/lib/x.so");
  RegCloseKey(key);

  HKEY lower = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "clsid\\{ab12}\\inprocserver32", &lower),
            LONG(ERROR_SUCCESS));
  char buf[64];
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(lower, "threadingmodel", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                             &size),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_STREQ(buf, "Both");
  // The last query replaced size with 5, the length of "Both" with its terminator. The next text
  // needs 10 bytes, so without this line it would get ERROR_MORE_DATA.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(lower, "", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            LONG(ERROR_SUCCESS));
  EXPECT_STREQ(buf, "/lib/x.so");
  RegCloseKey(lower);

  // Writing through another spelling changes the same value and keeps the first spelling.
  HKEY other = Create(HKEY_CLASSES_ROOT, "CLSID\\{ab12}\\INPROCSERVER32");
  SetString(other, "THREADINGMODEL", "Apartment");
  RegCloseKey(other);
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "clsid\\{AB12}", &clsid), LONG(ERROR_SUCCESS));
  DWORD len = sizeof buf;
  ASSERT_EQ(RegEnumKeyExA(clsid, 0, buf, &len, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_SUCCESS));
  EXPECT_STREQ(buf, "InprocServer32");
  // The length leaves out the terminator, although the buffer had to have room for it.
  EXPECT_EQ(len, 14u);
  RegCloseKey(clsid);
  // The file shows both halves of the rule: the data is new, the name is spelled as it was first
  // written.
  EXPECT_NE(FileText().find("\"ThreadingModel\"=sz:\"Apartment\""), std::string::npos)
      << FileText();
}

TEST_F(RegistryApi, TypedValuesRoundTripAndShortBuffersAskForMore) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Test");
  const DWORD dword = 0x12345678;
  const BYTE binary[] = {0, 1, 2, 0xff};
  // The literal adds its own terminator to the two written out, so the value has 9 bytes and ends
  // in the empty string that closes a REG_MULTI_SZ list.
  const char multi[] = "one\0two\0";
  const char expand[] = "%HOME%/x";
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"d", REG_DWORD, &dword, 4},
      {"b", REG_BINARY, binary, sizeof binary},
      {"m", REG_MULTI_SZ, multi, sizeof multi},
      {"e", REG_EXPAND_SZ, expand, sizeof expand},
      {"empty", REG_BINARY, nullptr, 0},
  };
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size),
              LONG(ERROR_SUCCESS));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a null buffer the query gives type and size only, so a size of 0 going in is no error.
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    BYTE buf[32] = {};
    if (c.size) {
      // One byte too few is the tightest failing case; the call must then report the full size. An
      // empty value has no such case and is left out.
      DWORD small = c.size - 1;
      EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr, buf, &small),
                LONG(ERROR_MORE_DATA));
      EXPECT_EQ(small, c.size);
    }
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr, buf, &size), LONG(ERROR_SUCCESS));
    EXPECT_EQ(size, c.size);
    if (c.size) {
      EXPECT_EQ(memcmp(buf, c.data, c.size), 0);
    }
  }
  // Enumeration keeps creation order.
  char name[8];
  DWORD len = sizeof name, type = 0;
  // The values were set in the order d, b, m, e, empty, so index 2 is "m"; sorted by name it would
  // be "e".
  ASSERT_EQ(RegEnumValueA(key, 2, name, &len, nullptr, &type, nullptr, nullptr),
            LONG(ERROR_SUCCESS));
  EXPECT_STREQ(name, "m");
  // "empty" has 5 characters and needs room for 6 with its terminator.
  len = 5;
  EXPECT_EQ(RegEnumValueA(key, 4, name, &len, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_MORE_DATA));
  len = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 5, name, &len, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_NO_MORE_ITEMS));
  ASSERT_EQ(RegDeleteValueA(key, "D"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegDeleteValueA(key, "d"), LONG(ERROR_FILE_NOT_FOUND));
  // With type, data and size all null the query only asks whether the value exists.
  EXPECT_EQ(RegQueryValueExA(key, "d", nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(RegistryApi, DeletingKeys) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "A\\B\\C"));
  HKEY a = nullptr, b = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "A", &a), LONG(ERROR_SUCCESS));
  // This handle stays open through the deletions below, to show that it names a path and not a
  // particular key object.
  ASSERT_EQ(RegOpenKeyA(a, "B", &b), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegDeleteKeyA(a, "B"), LONG(ERROR_ACCESS_DENIED));  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(a, "B\\C"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegDeleteKeyA(a, "B\\C"), LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(Create(b, "D\\E"));
  SetString(b, "v", "x");
  ASSERT_EQ(RegDeleteTreeA(b, nullptr), LONG(ERROR_SUCCESS));  // empties B, keeps it
  DWORD len = 8;
  char name[8];
  EXPECT_EQ(RegEnumKeyExA(b, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegQueryValueExA(b, "v", nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_FILE_NOT_FOUND));
  // Gives the key a subtree again, so the deletion below has to remove several levels at once.
  RegCloseKey(Create(b, "F\\G"));
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "a"), LONG(ERROR_SUCCESS));
  // A handle to a deleted key finds nothing; a closed handle is refused.
  EXPECT_EQ(RegQueryValueExA(b, "v", nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_FILE_NOT_FOUND));
  HKEY c = nullptr;
  // Create must not rebuild A\B on the way to X, because the handle's own key has to exist.
  EXPECT_EQ(RegCreateKeyA(b, "X", &c), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(a), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegCloseKey(a), LONG(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegOpenKeyA(a, "B", &c), LONG(ERROR_INVALID_HANDLE));
  // Without a subKey the target is the root itself, which cannot be removed.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, nullptr), LONG(ERROR_ACCESS_DENIED));
  RegCloseKey(b);
}

TEST_F(RegistryApi, RefusesBadNamesAndArguments) {
  HKEY key = nullptr;
  // The literal stands for a, two backslashes and b, so there is an empty name in the middle.
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "a\\\\b", &key), LONG(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "a\nb", &key), LONG(ERROR_INVALID_PARAMETER));
  // One character more than KR4_REG_MAX_KEY_NAME allows.
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, std::string(256, 'x').c_str(), &key),
            LONG(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "missing", &key), LONG(ERROR_FILE_NOT_FOUND));
  // A failed open also clears the result, so the caller is not left with an old handle.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegSetValueExA(HKEY_CLASSES_ROOT, "v", 0, REG_BINARY, nullptr, 4),
            LONG(ERROR_INVALID_PARAMETER));
  BYTE buf[4];
  // The value has to exist, or the query below would stop at ERROR_FILE_NOT_FOUND before it came
  // to the missing size.
  RegSetValueExA(HKEY_CLASSES_ROOT, "v", 0, REG_BINARY, buf, 4);
  EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, "v", nullptr, nullptr, buf, nullptr),
            LONG(ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryApi, CorruptFileIsReportedAndNotOverwritten) {
  {
    std::ofstream out(registry_.file());
    out << "KR4 registry 1\n[HKEY_CLASSES_ROOT\\A]\ngarbage\n";
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "A", &key), LONG(ERROR_BADDB));
  // A change is refused as well: the file is parsed before anything is altered, so nothing gets as
  // far as a save that would replace the damaged text.
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "B", &key), LONG(ERROR_BADDB));
  EXPECT_NE(FileText().find("garbage"), std::string::npos);
}

// A file that cannot be used is named in one line with what is wrong: a damaged file's first
// bad line (cut in half, a value of an unknown type, a wrong header, junk), an unreadable
// file's reason. A good file, and a missing one, have no fault.
TEST_F(RegistryApi, AFaultyFileIsNamedWithItsDamagedLine) {
  const std::string good =
      "KR4 registry 1\n[HKEY_CLASSES_ROOT\\A]\n\"Merit\"=dword:00000001\n\"Name\"=sz:\"x\"\n";
  const struct {
    std::string text, says;
  } cases[] = {
      {good.substr(0, good.find("Merit") + 2), "line 3: cannot read \"\"Me\""},
      {"KR4 registry 1\n[HKEY_CLASSES_ROOT\\A]\n\"Merit\"=dwurd:zz\n",
       "line 3: cannot read \"\"Merit\"=dwurd:zz\""},
      {"KR4 registry 2\n" + good.substr(good.find('\n') + 1), "line 1: cannot read"},
      {std::string("\x7f"
                   "ELF\x02\x01\n\x01",
                   8),
       "line 1: cannot read"},
  };
  EXPECT_EQ(Kr4RegistryFault(), "");
  for (const auto& c : cases) {
    std::ofstream(registry_.file(), std::ios::binary) << c.text;
    const std::string fault = Kr4RegistryFault();
    // rfind with position 0 can match only at the start, so this checks how the message begins and
    // leaves its end open.
    EXPECT_EQ(fault.rfind("registry " + registry_.file() + ": " + c.says, 0), 0u) << fault;
    EXPECT_EQ(fault.find('\n'), std::string::npos) << fault;
  }
  std::ofstream(registry_.file(), std::ios::binary) << good;
  // The fault has to go away once the file is good again, without any other call in between.
  EXPECT_EQ(Kr4RegistryFault(), "");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "A", &key), LONG(ERROR_SUCCESS));
  RegCloseKey(key);
  // A directory can be opened for reading but not read, which gives a read error that does not
  // depend on the user's permissions.
  std::filesystem::create_directory(registry_.file() + ".d");
  setenv("KR4_REGISTRY", (registry_.file() + ".d").c_str(), 1);
  EXPECT_EQ(Kr4RegistryFault(),
            "registry " + registry_.file() + ".d: cannot read the file: Is a directory");
  // The path is taken from the environment on each call, so the variable is set back to the
  // fixture's file.
  setenv("KR4_REGISTRY", registry_.file().c_str(), 1);
}

// Each thread writes its own key, but all keys share one tree and one file. If two changes
// overlapped, the later save would drop values of the earlier one.
TEST_F(RegistryApi, ThreadsWritingTogetherLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (DWORD i = 0; i < 20; ++i) {
        HKEY key = nullptr;
        std::string path = std::string("T").append(std::to_string(t));
        if (RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) return;
        RegSetValueExA(key, std::to_string(i).c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&i), 4);
        RegCloseKey(key);
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    HKEY key = nullptr;
    // The lower-case "t" finds the keys created with "T".
    ASSERT_EQ(
        RegOpenKeyA(HKEY_CURRENT_USER, std::string("t").append(std::to_string(t)).c_str(), &key),
        LONG(ERROR_SUCCESS));
    char name[8];
    DWORD len = sizeof name;
    // Index 19 exists only if all 20 values of the thread are there.
    EXPECT_EQ(RegEnumValueA(key, 19, name, &len, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_SUCCESS));
    RegCloseKey(key);
  }
}

TEST_F(RegistryApi, TransactionKeepsAllOrNothing) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Kept"));
  const std::string before = FileText();
  // Builds the same transaction body for either outcome: the changes and the checks inside are
  // equal, and only the result returned at the end decides whether they are kept.
  auto changes = [&](LONG result) {
    return [&, result]() -> LONG {
      HKEY key = Create(HKEY_CURRENT_USER, "New\\Sub");
      SetString(key, "v", "text");
      RegCloseKey(key);
      // A nested transaction joins this one: its change stands or falls with it.
      EXPECT_EQ(Kr4RegTransaction([] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Kept"); }),
                LONG(ERROR_SUCCESS));
      HKEY seen = nullptr;
      EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "new\\sub", &seen),
                LONG(ERROR_SUCCESS));  // its own changes show
      RegCloseKey(seen);
      EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Kept", &seen), LONG(ERROR_FILE_NOT_FOUND));
      EXPECT_EQ(FileText(), before);  // and nothing is written yet
      return result;
    };
  };
  HKEY key = nullptr;
  EXPECT_EQ(Kr4RegTransaction(changes(ERROR_ACCESS_DENIED)), LONG(ERROR_ACCESS_DENIED));
  // After the failure the file is unchanged, and the lookups below show that the tree in memory
  // went back too: New is gone and Kept, deleted by the nested transaction, is there again.
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "New", &key), LONG(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Kept", &key), LONG(ERROR_SUCCESS));
  RegCloseKey(key);

  EXPECT_EQ(Kr4RegTransaction(changes(ERROR_SUCCESS)), LONG(ERROR_SUCCESS));
  // Key line and value line are searched for as one piece, which shows that the value was written
  // under its own key.
  EXPECT_NE(FileText().find("[HKEY_CURRENT_USER\\New\\Sub]\n\"v\"=sz:\"text\""), std::string::npos)
      << FileText();
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Kept", &key), LONG(ERROR_FILE_NOT_FOUND));
}

}  // namespace
