/*
 * Turns the manifest's lines into a Manifest. ReadManifest splits each non-empty line at its first
 * space and hands both halves to Apply, which stores tree-wide statements directly and adds the
 * others to the module opened last, so the order of lines matters. Reading stops at the first bad
 * line, and what was added before it stays in the caller's manifest.
 */
#include "module_manifest.h"

#include <fstream>

namespace layering {
namespace {

// Adds one statement to the manifest; false for an unknown keyword or one outside a module.
bool Apply(const std::string& keyword, const std::string& value, Manifest& manifest) {
  if (keyword == "root") {
    manifest.root = value;
    return true;
  }
  if (keyword == "include") {
    manifest.includeRoots.push_back(value);
    return true;
  }
  if (keyword == "forbid") {
    const size_t space = value.find(' ');
    if (space == std::string::npos) return false;
    // `forbid app base` arrives here as `app base` and becomes user app, used base.
    manifest.forbidden.push_back({value.substr(0, space), value.substr(space + 1)});
    return true;
  }
  if (keyword == "module") {
    manifest.modules.push_back(Module{value, {}, {}, {}, {}, {}});
    return true;
  }
  if (manifest.modules.empty()) return false;
  Module& module = manifest.modules.back();
  std::vector<std::string>* list = keyword == "dir"      ? &module.dirs
                                   : keyword == "file"   ? &module.files
                                   : keyword == "face"   ? &module.face
                                   : keyword == "uses"   ? &module.uses
                                   : keyword == "inside" ? &module.inside
                                                         : nullptr;
  if (!list) return false;
  list->push_back(value);
  return true;
}

}  // namespace

bool ReadManifest(const std::filesystem::path& path, Manifest& manifest, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path.string() + ": cannot be read";
    return false;
  }
  std::string line;
  // Blank lines are skipped but still counted, so the reported number matches the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos ||
        !Apply(line.substr(0, space), line.substr(space + 1), manifest)) {
      error = path.string() + ":" + std::to_string(number) + ": not a statement: " + line;
      return false;
    }
  }
  // Checked after the loop because the root may stand on any line.
  if (manifest.root.empty()) {
    error = path.string() + ": names no root";
    return false;
  }
  return true;
}

}  // namespace layering
