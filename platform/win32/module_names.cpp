/*
 * Turns a module name into the ordered list of files to try, and into the lookup key for built-in
 * modules. Both paths drop a trailing ".dll" through EndsWithDll, so the two spellings of a name
 * agree. The code only works on strings: whether a candidate exists is left to the caller.
 */
#include "win32/module_names.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(tolower(c)); });
  return out;
}

bool EndsWithDll(std::string_view name) {
  // Asks for more than four characters, so a bare ".dll" is not cut down to an empty name.
  return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".dll";
}

// File names for one module name, without folder.
std::vector<std::string> FileNames(std::string_view file) {
  if (EndsWithDll(file)) {
    file.remove_suffix(4);
  } else if (file.find('.') != std::string_view::npos) {
    // Reached only without ".dll": "my.mod.dll" takes the branch above and still gives
    // "libmy.mod.so".
    return {std::string(file)};
  }
  std::vector<std::string> names{"lib" + std::string(file) + ".so", std::string(file) + ".so"};
  std::string lower = Lower(file);
  // An all-lower-case name would only repeat the first two entries; "Foo.dll" gives libFoo.so,
  // Foo.so, libfoo.so, foo.so.
  if (lower != file) {
    names.push_back("lib" + lower + ".so");
    names.push_back(lower + ".so");
  }
  return names;
}

}  // namespace

std::string Kr4BuiltinModuleKey(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return {};
  if (EndsWithDll(name)) name.remove_suffix(4);
  return Lower(name);
}

std::string Kr4FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::vector<std::string> Kr4ModuleCandidates(std::string_view name,
                                             const std::vector<std::string>& folders) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t slash = path.rfind('/');
  std::vector<std::string> candidates;
  if (slash != std::string::npos) {
    for (const std::string& file : FileNames(std::string_view(path).substr(slash + 1)))
      candidates.push_back(path.substr(0, slash + 1) + file);
    return candidates;
  }
  std::vector<std::string> files = FileNames(path);
  for (size_t i = 0; i < folders.size(); ++i) {
    auto earlier = folders.begin() + std::ptrdiff_t(i);
    // An empty folder would turn into a path at the root, and a repeated one would only try the
    // same files twice.
    if (folders[i].empty() || std::find(folders.begin(), earlier, folders[i]) != earlier) continue;
    for (const std::string& file : files) candidates.push_back(folders[i] + "/" + file);
  }
  candidates.insert(candidates.end(), files.begin(), files.end());
  return candidates;
}
