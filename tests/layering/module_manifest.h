// The modules' statements as CMake writes them (kr4_write_faces in cmake/kr4.cmake):
// one "<keyword> <value>" per line, paths relative to the source root; "forbid USER USED"
// lines come from tests/layering itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layering {

struct Module {
  std::string name;
  std::vector<std::string>
      dirs;  // owned with their subfolders, unless another module owns a subfolder
  std::vector<std::string> files;   // owned one by one, inside another module's folder
  std::vector<std::string> face;    // headers other modules may include
  std::vector<std::string> uses;    // modules whose faces it may include
  std::vector<std::string> inside;  // modules whose every header it may include
};

// A floor the statements must keep: module `user` may not use module `used`.
struct Forbidden {
  std::string user;
  std::string used;
};

struct Manifest {
  std::filesystem::path root;
  std::vector<std::string> includeRoots;  // searched after the including file's own folder
  std::vector<Module> modules;
  std::vector<Forbidden> forbidden;
};

// False with a reason naming the line for an unreadable or malformed manifest.
bool ReadManifest(const std::filesystem::path& path, Manifest& manifest, std::string& error);

}  // namespace layering
