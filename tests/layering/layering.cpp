#include "layering.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace layering {
namespace {

bool IsSource(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".inc", ".c", ".cc", ".cpp"};
  return kExtensions.count(path.extension().string()) != 0;
}

// A build tree: CMake makes its CMakeFiles folder as it starts configuring and writes the cache
// only at the end, so a tree being configured beside the check has only the folder.
bool IsBuildTree(const fs::path& folder) {
  return fs::exists(folder / "CMakeCache.txt") || fs::is_directory(folder / "CMakeFiles");
}

// Every source file under root, relative to it, passing over hidden folders and build trees.
std::vector<std::string> SourceFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (it->is_directory()) {
      if (path.filename().string().starts_with(".") || IsBuildTree(path))
        it.disable_recursion_pending();
    } else if (it->is_regular_file() && IsSource(path)) {
      files.push_back(path.lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Tests and benchmarks live in tests/ and bench/ or in a module's tests/ folder.
bool IsTestPath(const std::string& path) {
  const fs::path p(path);
  if (!p.empty() && (*p.begin() == "tests" || *p.begin() == "bench")) return true;
  return std::find(p.begin(), p.end(), fs::path("tests")) != p.end();
}

// The name of a quoted #include on this line, if it has one.
std::optional<std::string> QuotedInclude(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || line[at] != '"') return std::nullopt;
  const size_t end = line.find('"', at + 1);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(at + 1, end - at - 1);
}

// The headers a README's door lists name: the backquoted headers after "Door:", "Test door...:"
// or "Test doors...:", up to the end of that sentence (a full stop outside quotes and brackets).
std::vector<std::string> ReadmeDoors(const std::string& text) {
  std::vector<std::string> doors;
  size_t at = 0;
  while (true) {
    const size_t door = text.find("Door:", at), test = text.find("Test door", at);
    const size_t start = std::min(door, test);
    if (start == std::string::npos) break;
    size_t i = text.find(':', start);
    if (i == std::string::npos) break;
    int depth = 0;
    for (++i; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '`') {
        const size_t end = text.find('`', i + 1);
        if (end == std::string::npos) break;
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name.ends_with(".h")) doors.push_back(name);
        i = end;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        depth = std::max(depth - 1, 0);  // a bracket opened before the list
      } else if (c == '.' && depth == 0 &&
                 (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])))) {
        break;
      }
    }
    at = i;
  }
  return doors;
}

class Tree {
 public:
  Tree(const Manifest& manifest, std::vector<std::string>& problems)
      : manifest_(manifest), problems_(problems) {
    for (const Module& module : manifest.modules) Index(module);
    for (const Module& module : manifest.modules) CheckNames(module);
    for (const Forbidden& rule : manifest.forbidden) CheckForbidden(rule);
    std::map<std::string, int> state;  // 1 while on the path, 2 once done
    std::vector<std::string> path;
    for (const Module& module : manifest.modules) FindCircles(module, state, path);
  }

  void CheckFile(const std::string& file) {
    const Module* owner = OwnerOf(file);
    if (!owner) {
      problems_.push_back(file + ": belongs to no module");
      return;
    }
    std::ifstream in(manifest_.root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (std::optional<std::string> name = QuotedInclude(line))
        CheckInclude(*owner, file + ":" + std::to_string(number), file, *name);
    }
  }

  // Run once every file is checked: a face header no other module includes is a dead door.
  void CheckDoorsUsed() {
    for (const Module& module : manifest_.modules)
      for (const std::string& header : module.face)
        if (!used_.count(header))
          problems_.push_back(header + ": in the face of module " + module.name +
                              ", but no other module includes it");
  }

  // Each README's door lists against the faces of the modules it describes: those whose folder,
  // or first file's folder, has it as the nearest README.md at or above them.
  void CheckReadmes() {
    std::map<std::string, std::vector<const Module*>> described;
    for (const Module& module : manifest_.modules)
      if (std::optional<std::string> readme = ReadmeOf(module))
        described[*readme].push_back(&module);
    for (const auto& [readme, modules] : described) {
      std::ifstream in(manifest_.root / readme);
      std::stringstream text;
      text << in.rdbuf();
      std::set<std::string> listed;
      for (const std::string& name : ReadmeDoors(text.str()))
        listed.insert(Resolve("", name).value_or(name));
      std::set<std::string> faces;
      for (const Module* module : modules)
        for (const std::string& header : module->face) {
          faces.insert(header);
          if (!listed.count(header))
            problems_.push_back(header + ": in the face of module " + module->name + ", but " +
                                readme + " does not list it as a door");
        }
      for (const std::string& header : listed)
        if (!faces.count(header))
          problems_.push_back(readme + ": lists " + header +
                              " as a door, but no module it describes states it in its face");
    }
  }

 private:
  std::optional<std::string> ReadmeOf(const Module& module) const {
    fs::path dir = !module.dirs.empty()    ? fs::path(module.dirs.front())
                   : !module.files.empty() ? fs::path(module.files.front()).parent_path()
                                           : fs::path();
    for (; !dir.empty(); dir = dir.parent_path())
      if (fs::is_regular_file(manifest_.root / dir / "README.md"))
        return (dir / "README.md").generic_string();
    return std::nullopt;
  }

  void Index(const Module& module) {
    byName_[module.name] = &module;
    for (const std::string& dir : module.dirs) Claim(byDir_, dir, "folder", module);
    for (const std::string& file : module.files) Claim(byFile_, file, "file", module);
  }

  void Claim(std::map<std::string, const Module*>& owners, const std::string& path,
             const char* what, const Module& module) {
    auto [it, fresh] = owners.emplace(path, &module);
    if (!fresh)
      problems_.push_back(std::string("manifest: ") + what + " " + path +
                          " is claimed by modules " + it->second->name + " and " + module.name);
  }

  void CheckNames(const Module& module) {
    for (const auto* list : {&module.uses, &module.inside})
      for (const std::string& name : *list)
        if (!byName_.count(name))
          problems_.push_back("manifest: module " + module.name + " names unknown module " + name);
    if (module.inside.empty()) return;
    for (const auto* list : {&module.dirs, &module.files})
      for (const std::string& path : *list)
        if (!IsTestPath(path)) {
          problems_.push_back("manifest: module " + module.name +
                              " reaches inside other modules, but " + path +
                              " is no test or benchmark");
          return;
        }
  }

  // A forbidden use, stated or linked, fails even where no include shows it yet.
  void CheckForbidden(const Forbidden& rule) {
    for (const std::string& name : {rule.user, rule.used})
      if (!byName_.count(name))
        problems_.push_back("manifest: a forbidden use names unknown module " + name);
    auto user = byName_.find(rule.user);
    if (user != byName_.end() && Names(user->second->uses, rule.used))
      problems_.push_back("manifest: module " + rule.user + " uses " + rule.used +
                          ", which the layering forbids");
  }

  // Uses run one way: a module that uses itself through others would let an include run back up.
  void FindCircles(const Module& module, std::map<std::string, int>& state,
                   std::vector<std::string>& path) {
    if (state[module.name] != 0) return;
    state[module.name] = 1;
    path.push_back(module.name);
    for (const std::string& used : module.uses) {
      auto it = byName_.find(used);
      if (it == byName_.end()) continue;
      if (state[used] == 1) {
        std::string circle;
        for (auto at = std::find(path.begin(), path.end(), used); at != path.end(); ++at)
          circle += *at + " -> ";
        problems_.push_back("manifest: modules " + circle + used + " use each other in a circle");
      } else {
        FindCircles(*it->second, state, path);
      }
    }
    path.pop_back();
    state[module.name] = 2;
  }

  // The module of a file: the one that names it, else the one with the deepest folder holding it.
  const Module* OwnerOf(const std::string& file) const {
    if (auto it = byFile_.find(file); it != byFile_.end()) return it->second;
    for (fs::path dir = fs::path(file).parent_path(); !dir.empty(); dir = dir.parent_path())
      if (auto it = byDir_.find(dir.generic_string()); it != byDir_.end()) return it->second;
    return nullptr;
  }

  // Where the compiler finds a quoted include: beside the including file, then in the include
  // roots.
  std::optional<std::string> Resolve(const std::string& includer, const std::string& name) const {
    std::vector<fs::path> candidates = {fs::path(includer).parent_path() / name};
    for (const std::string& root : manifest_.includeRoots)
      candidates.push_back(fs::path(root) / name);
    for (const fs::path& candidate : candidates) {
      const fs::path normal = candidate.lexically_normal();
      if (!normal.empty() && *normal.begin() != ".." &&
          fs::is_regular_file(manifest_.root / normal))
        return normal.generic_string();
    }
    return std::nullopt;
  }

  void CheckInclude(const Module& owner, const std::string& where, const std::string& file,
                    const std::string& name) {
    const std::optional<std::string> header = Resolve(file, name);
    if (!header) {
      problems_.push_back(where + ": \"" + name + "\" is not in the tree");
      return;
    }
    const Module* other = OwnerOf(*header);
    if (!other || other == &owner) return;
    // A door is in use once code of another module goes through it; a test's include
    // keeps only a door meant for tests open.
    if (!IsTestPath(file) || IsTestPath(*header)) used_.insert(*header);
    if (Names(owner.inside, other->name)) return;
    if (!Names(other->face, *header))
      problems_.push_back(where + ": \"" + name + "\" is inside module " + other->name +
                          ", not in its face");
    if (!Names(owner.uses, other->name))
      problems_.push_back(where + ": \"" + name + "\" is in module " + other->name +
                          ", which module " + owner.name + " does not state it uses");
  }

  static bool Names(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  }

  const Manifest& manifest_;
  std::vector<std::string>& problems_;
  std::map<std::string, const Module*> byName_, byDir_, byFile_;
  std::set<std::string> used_;  // face headers included from outside their module
};

}  // namespace

std::vector<std::string> CheckTree(const Manifest& manifest) {
  std::vector<std::string> problems;
  Tree tree(manifest, problems);
  for (const std::string& file : SourceFiles(manifest.root)) tree.CheckFile(file);
  tree.CheckDoorsUsed();
  tree.CheckReadmes();
  return problems;
}

}  // namespace layering
