/*
 * Tests loading modules by Windows-style names on a system with shared objects. The pure name rule
 * is checked first, then real modules built for the tests, then built-in modules whose procedures
 * come from a lookup function instead of a file. Each successful load adds a reference that
 * FreeLibrary gives back, and the handle is refused once the last one is gone. The expected file
 * names and return values depend on the sample modules being built into the configured folders.
 */
#include "win32/module.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/error.h"
#include "win32/guid.h"
#include "win32/module_names.h"
#include "win32/rpc.h"
#include "win32/time.h"

namespace {

typedef int (*SampleFn)();

int CallSample(HMODULE module) {
  auto fn = reinterpret_cast<SampleFn>(GetProcAddress(module, "SampleValue"));
  // The sample modules return positive values, so -1 marks a missing export without calling
  // through a null pointer.
  return fn ? fn() : -1;
}

TEST(ModuleNames, CandidatesFollowTheNameRule) {
  // The repeated folder and the empty one must add no candidates of their own.
  std::vector<std::string> folders{"/a", "/b", "/a", ""};
  // Folders keep their order and the bare names come last. Within a folder the given spelling goes
  // before the lower-case one, and the lib prefix before the plain name.
  EXPECT_EQ(Kr4ModuleCandidates("Ve.DLL", folders),
            (std::vector<std::string>{"/a/libVe.so", "/a/Ve.so", "/a/libve.so", "/a/ve.so",
                                      "/b/libVe.so", "/b/Ve.so", "/b/libve.so", "/b/ve.so",
                                      "libVe.so", "Ve.so", "libve.so", "ve.so"}));
  // An extension other than .dll stays as it is, with no lib prefix. The name is already lower
  // case, so there is no second spelling to try.
  EXPECT_EQ(Kr4ModuleCandidates("x.cpe", {"/a"}), (std::vector<std::string>{"/a/x.cpe", "x.cpe"}));
  // A name with a folder is looked for only there, and the folder list is ignored. Backslashes
  // become slashes, while the case of the folder part is kept.
  EXPECT_EQ(Kr4ModuleCandidates("C:\\dir\\ve.dll", folders),
            (std::vector<std::string>{"C:/dir/libve.so", "C:/dir/ve.so"}));
  EXPECT_EQ(Kr4BuiltinModuleKey("SetupAPI.dll"), "setupapi");
  // A folder in the name asks for a file, so it yields no built-in key.
  EXPECT_EQ(Kr4BuiltinModuleKey("dir/setupapi.dll"), "");
}

TEST(Module, LoadsByWindowsNameFromTheCallersAndTheExecutablesFolder) {
  HMODULE sample = LoadLibraryA("win32_sample.dll");  // libwin32_sample.so beside the program
  ASSERT_NE(sample, nullptr) << GetLastError();
  EXPECT_EQ(CallSample(sample), 1);

  HMODULE loader = LoadLibraryA(KR4_LIB_DIR "\\win32_loader.dll");  // libwin32_loader.so
  ASSERT_NE(loader, nullptr) << GetLastError();
  auto loadFromHere =
      reinterpret_cast<HMODULE (*)(const char*)>(GetProcAddress(loader, "LoadFromHere"));
  ASSERT_NE(loadFromHere, nullptr);
  // The plugin lies in the loader's folder, so the search must start from the module that called
  // LoadLibraryA. Calling from this test directly would make the test program the caller.
  HMODULE plugin = loadFromHere("WIN32_PLUGIN");  // win32_plugin.so beside the loader
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(CallSample(plugin), 2);
  // The plugin holds its own reference and is still used after its loader is released.
  EXPECT_TRUE(FreeLibrary(loader));

  // A second load is the same module; it stays until the last FreeLibrary.
  HMODULE again = LoadLibraryA(KR4_BIN_DIR "/win32_sample.dll");
  // Sample now holds two references, one per load, although both calls gave the same handle.
  // GetModuleHandleA below adds none, so exactly two FreeLibrary calls are due.
  EXPECT_EQ(again, sample);
  EXPECT_EQ(GetModuleHandleA("win32_sample"), sample);
  char path[4096];
  // The result is the length without the terminator, so it can bound the string on the next line.
  DWORD n = GetModuleFileNameA(sample, path, sizeof path);
  EXPECT_EQ(std::string(path, n), std::string(KR4_BIN_DIR) + "/libwin32_sample.so");
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(CallSample(sample), 1);
  EXPECT_TRUE(FreeLibrary(sample));
  EXPECT_TRUE(FreeLibrary(plugin));

  // The handle is dead after the last FreeLibrary (whether dlclose unloads is the C library's
  // choice).
  EXPECT_FALSE(FreeLibrary(sample));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(sample, "SampleValue"), nullptr);
}

TEST(Module, ReportsMissingModulesAndProcedures) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("no_such_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("no_such_module"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // An empty name counts as a bad argument, not as a module that could not be found.
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HMODULE sample = LoadLibraryA("win32_sample.dll");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(GetProcAddress(sample, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(sample);
}

INT_PTR BuiltinAnswer() { return 42; }

FARPROC LookupBuiltin(LPCSTR name) {
  return std::string(name) == "Answer" ? reinterpret_cast<FARPROC>(&BuiltinAnswer) : nullptr;
}

TEST(Module, BuiltinModulesResolveByAnyCaseWithOrWithoutDll) {
  // Registration folds the name to a key without case or extension, so KR4TEST.DLL, kr4test and
  // kr4test.dll all lead to one module.
  ASSERT_TRUE(Kr4RegisterBuiltinModule("kr4test.dll", &LookupBuiltin));
  HMODULE a = LoadLibraryA("KR4TEST.DLL");
  HMODULE b = LoadLibraryW(u"kr4test");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleA("kr4test.dll"), a);
  auto answer = reinterpret_cast<INT_PTR (*)()>(GetProcAddress(a, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(a, "Other"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  char path[4096];
  EXPECT_GT(GetModuleFileNameA(a, path, sizeof path), 0u);  // the file that holds the lookup

  ASSERT_TRUE(Kr4UnregisterBuiltinModule("kr4test"));
  // Unregistering cuts off handles that were already given out, not just later loads.
  EXPECT_EQ(GetProcAddress(a, "Answer"), nullptr);
  EXPECT_EQ(LoadLibraryA("kr4test.dll"), nullptr);
  EXPECT_FALSE(Kr4RegisterBuiltinModule("", &LookupBuiltin));
  EXPECT_FALSE(Kr4RegisterBuiltinModule("x", nullptr));
}

TEST(Module, ExecutableAndOwnModuleFileNames) {
  char exe[4096];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(exe).find("win32_tests"), std::string::npos);
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleW(nullptr));

  HMODULE self = nullptr;
  // With the address flag the name argument is really a pointer into the wanted module. The other
  // flag leaves the reference count alone, so no FreeLibrary follows.
  ASSERT_TRUE(GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&GetLastError), &self));
  WCHAR wide[4096];
  ASSERT_GT(GetModuleFileNameW(self, wide, 4096), 0u);
  EXPECT_NE(std::u16string(wide).find(u"libkr4win32.so"), std::u16string::npos);

  char small[4];
  // A path that does not fit is cut to three characters plus the terminator, and the result is the
  // full buffer size, 4. A caller detects truncation by a result equal to the size it passed.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], '\0');
}

}  // namespace

namespace {

TEST(Module, SystemLibrariesOfThisLayerAreBuiltIn) {
  HMODULE winmm = LoadLibraryA("winmm");
  ASSERT_NE(winmm, nullptr);
  auto getTime = reinterpret_cast<DWORD (*)()>(GetProcAddress(winmm, "timeGetTime"));
  ASSERT_NE(getTime, nullptr);
  // The two clock readings happen at slightly different moments, so they are compared within a
  // second instead of for equality.
  EXPECT_NEAR(double(getTime()), double(timeGetTime()), 1000.0);
  EXPECT_NE(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
  EXPECT_NE(GetProcAddress(winmm, "timeEndPeriod"), nullptr);
  FreeLibrary(winmm);

  HMODULE rpc = LoadLibraryA("RPCRT4.DLL");
  ASSERT_NE(rpc, nullptr);
  auto create = reinterpret_cast<RPC_STATUS (*)(UUID*)>(GetProcAddress(rpc, "UuidCreate"));
  auto toString = reinterpret_cast<RPC_STATUS (*)(const UUID*, RPC_CSTR*)>(
      GetProcAddress(rpc, "UuidToStringA"));
  auto freeString =
      reinterpret_cast<RPC_STATUS (*)(RPC_CSTR*)>(GetProcAddress(rpc, "RpcStringFreeA"));
  ASSERT_TRUE(create && toString && freeString);
  UUID a, b;
  ASSERT_EQ(create(&a), RPC_S_OK);
  ASSERT_EQ(create(&b), RPC_S_OK);
  EXPECT_NE(a, b);
  // The version is the top four bits of Data3, so 0x4ABC gives 4. The variant is the top two bits
  // of the next byte, which allows 0x80 to 0xBF.
  EXPECT_EQ(a.Data3 >> 12, 4);         // version 4
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);  // standard variant
  RPC_CSTR text = nullptr;
  ASSERT_EQ(toString(&a, &text), RPC_S_OK);
  std::string bare(reinterpret_cast<char*>(text));
  // 32 hex digits and 4 hyphens make 36 characters. This form is lower case and has no braces,
  // unlike Kr4GuidToString.
  EXPECT_EQ(bare.size(), 36u);
  EXPECT_EQ(bare.find_first_of("ABCDEF{}"), std::string::npos);
  UUID back;
  ASSERT_TRUE(Kr4GuidFromString(bare, &back));
  EXPECT_EQ(back, a);
  // The string belongs to the caller until this call, which also clears the pointer.
  EXPECT_EQ(freeString(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  FreeLibrary(rpc);
}

}  // namespace
