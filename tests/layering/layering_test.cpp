// layering_check on a small generated tree: a clean tree passes, and each planted fault
// fails the run with the line that names it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Standard output and standard error of one run arrive together in `output`; `exitCode` is -1 when
// the command was ended by a signal instead of exiting.
struct RunResult {
  int exitCode;
  std::string output;
};

// The command goes through a shell, so the manifest path is put in single quotes and must hold
// none itself. Folding standard error into the pipe matters because main prints its bad-manifest
// message there, while the problems go to standard output.
RunResult RunChecker(const fs::path& manifest) {
  const std::string command =
      std::string(KR4_BIN_DIR) + "/layering_check '" + manifest.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  // pclose gives the status only after the command has ended, so the pipe is read to its end
  // first; closing early could cut the checker off while it still writes.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Modules base, lib (using base), lib's tests (inside lib; their helper header is a door
// for app's tests) and app (using lib and base), with build trees (one still being
// configured) and a hidden folder whose includes do not count.
class FixtureTree {
 public:
  // Everything written here has to be free of problems, since each fault test counts on its own
  // plant being the only one.
  FixtureTree() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/kr4layering-XXXXXX";
    root_ = mkdtemp(pattern);
    Write("base/base.h", "#pragma once\n");
    Write("base/base.cpp", "#include \"base.h\"\n");
    Write("lib/face.h", "#include \"base/base.h\"\n");
    Write("lib/private.h", "#pragma once\n");
    // Three spellings at once: a plain include, one with blanks around the # that names a header
    // beside the file, and an angle-bracket include that must not be looked up in the tree.
    Write("lib/lib.cpp",
          "#include \"lib/face.h\"\n  #  include \"private.h\"\n#include <vector>\n");
    // Reaching lib/private.h from here is allowed only by the `inside lib` statement of lib_tests.
    Write("lib/tests/lib_test.cpp", "#include \"lib/private.h\"\n#include \"../face.h\"\n");
    Write("lib/tests/lib_helpers.h", "#pragma once\n");
    // This include keeps lib_helpers.h from being reported as a door nobody uses.
    Write("app/tests/app_test.cpp", "#include \"lib/tests/lib_helpers.h\"\n");
    Write("app/app.h", "#pragma once\n");
    Write("app/main.cpp",
          "// #include \"lib/private.h\" in a comment is not an include\n"
          "#include \"lib/face.h\"\n#include \"app.h\"\n");
    Write("lib/README.md",
          "- Door: `lib/face.h` (the one door; its users in `app/main.cpp`). Not `lib/private.h`.\n"
          "- Test door (for other tests): `lib/tests/lib_helpers.h`.\n- May use: `base/base.h`.\n");
    // The cache file is what this folder has to show that it is a build tree; the folder
    // `configuring` below has only CMakeFiles so far.
    Write("build/CMakeCache.txt", "");
    Write("build/generated.cpp", "#include \"lib/private.h\"\n");
    Write("configuring/CMakeFiles/CompilerIdCXX/id.cpp", "#include \"lib/private.h\"\n");
    Write(".hidden/x.cpp", "#include \"lib/private.h\"\n");
    // Module app comes last on purpose: a statement appended by Check without a `module` line of
    // its own, such as `face app/app.h`, lands in app.
    manifest_ = "root " + root_.string() +
                "\ninclude .\n"
                "module base\ndir base\nface base/base.h\n"
                "module lib\ndir lib\nface lib/face.h\nuses base\n"
                "module lib_tests\ndir lib/tests\nface lib/tests/lib_helpers.h\ninside lib\n"
                "module app\ndir app\nuses lib\nuses base\nuses lib_tests\n";
  }
  ~FixtureTree() { fs::remove_all(root_); }

  // Creates missing folders and replaces a file that is already there, which the README faults use
  // to swap lib/README.md for a faulty one.
  void Write(const std::string& file, const std::string& text) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file) << text;
  }

  // Writes the clean manifest plus the extra statements, then runs the checker on it. The
  // temporary stream is closed at the end of its statement, so the file is complete before the
  // checker opens it.
  RunResult Check(const std::string& moreManifest = "") {
    std::ofstream(root_ / "faces.txt") << manifest_ << moreManifest;
    return RunChecker(root_ / "faces.txt");
  }

 private:
  fs::path root_;
  std::string manifest_;
};

TEST(LayeringCheck, CleanTreePasses) {
  FixtureTree tree;
  const RunResult result = tree.Check();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // An exact match also proves that nothing else was printed, on standard error either.
  EXPECT_EQ(result.output, "layering_check: 4 modules, 0 problems\n");
}

TEST(LayeringCheck, UnreadableManifestIsBadInput) {
  const RunResult result = RunChecker("/nonexistent/faces.txt");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.output.find("/nonexistent/faces.txt: cannot be read"), std::string::npos)
      << result.output;
}

// One row of the fault table. With `file` null nothing is planted and `text` is unused; `manifest`
// becomes a std::string, so it must be "" and never null when there is nothing to add.
struct Fault {
  const char* name;
  const char* file;  // planted into the clean tree, when set
  const char* text;
  const char* manifest;  // added to the clean tree's manifest
  const char* expected;  // one line of the checker's output
};

// googletest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class LayeringFault : public testing::TestWithParam<Fault> {};

TEST_P(LayeringFault, FailsNamingTheFault) {
  const Fault& fault = GetParam();
  FixtureTree tree;
  if (fault.file) tree.Write(fault.file, fault.text);
  const RunResult result = tree.Check(fault.manifest);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  // The added newline makes the expected text reach the end of its line, so a message that goes on
  // differently does not match.
  EXPECT_NE(result.output.find(std::string(fault.expected) + "\n"), std::string::npos)
      << result.output;
  // Exactly one problem: the fault must not set off a second message. The leading comma and space
  // keep a count such as 11 from matching.
  EXPECT_NE(result.output.find(", 1 problems\n"), std::string::npos) << result.output;
}

const Fault kFaults[] = {
    {"ReachIn", "app/reach.cpp", "#include \"lib/face.h\"\n#include \"lib/private.h\"\n", "",
     "app/reach.cpp:2: \"lib/private.h\" is inside module lib, not in its face"},
    {"ReachInByRelativePath", "app/reach.h", "#include \"../lib/private.h\"\n", "",
     "app/reach.h:1: \"../lib/private.h\" is inside module lib, not in its face"},
    {"UnstatedDependency", "base/extra.cpp", "#include \"lib/face.h\"\n", "",
     "base/extra.cpp:1: \"lib/face.h\" is in module lib, which module base does not state it uses"},
    {"IncludeNotInTree", "app/lost.cpp", "#include \"nowhere.h\"\n", "",
     "app/lost.cpp:1: \"nowhere.h\" is not in the tree"},
    {"FileOfNoModule", "stray/x.cpp", "", "", "stray/x.cpp: belongs to no module"},
    {"FolderClaimedTwice", nullptr, "", "module copy\ndir lib\n",
     "manifest: folder lib is claimed by modules lib and copy"},
    {"InsideFromOutsideTests", nullptr, "", "module tool\ndir tool\ninside lib\n",
     "manifest: module tool reaches inside other modules, but tool is no test or benchmark"},
    {"UnknownModule", nullptr, "", "module ghost\ndir ghost\nuses nobody\n",
     "manifest: module ghost names unknown module nobody"},
    {"ForbiddenUse", nullptr, "", "forbid app base\n",
     "manifest: module app uses base, which the layering forbids"},
    {"DeadDoor", nullptr, "", "face app/app.h\n",
     "app/app.h: in the face of module app, but no other module includes it"},
    {"DoorUsedOnlyByATest", "tests/app_test.cpp", "#include \"app/app.h\"\n",
     "face app/app.h\nmodule system_tests\ndir tests\nuses app\n",
     "app/app.h: in the face of module app, but no other module includes it"},
    {"ForbiddenUseOfUnknownModule", nullptr, "", "forbid app nobody\n",
     "manifest: a forbidden use names unknown module nobody"},
    {"ReadmeMissesADoor", "lib/README.md", "- Door: `lib/face.h`.\n", "",
     "lib/tests/lib_helpers.h: in the face of module lib_tests, but lib/README.md does not list it "
     "as a door"},
    {"ReadmeListsAPrivateHeader", "lib/README.md",
     "- Door: `lib/face.h`, `lib/private.h`.\nTest doors: `lib/tests/lib_helpers.h`.\n", "",
     "lib/README.md: lists lib/private.h as a door, but no module it describes states it in its "
     "face"},
    {"UsesInACircle", nullptr, "", "module x\ndir x\nuses y\nmodule y\ndir y\nuses x\n",
     "manifest: modules x -> y -> x use each other in a circle"},
};

INSTANTIATE_TEST_SUITE_P(Planted, LayeringFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) {
                           // The name becomes part of the test's name, so it must be unique among
                           // the rows and free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

}  // namespace
