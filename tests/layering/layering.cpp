#include "layering.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace layering {
namespace {

bool IsSource(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".inc", ".c", ".cc", ".cpp"};
  return kExtensions.count(path.extension().string()) != 0;
}

// Every source file under root, relative to it, passing over hidden folders and build trees.
std::vector<std::string> SourceFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (it->is_directory()) {
      if (path.filename().string().starts_with(".") || fs::exists(path / "CMakeCache.txt"))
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

 private:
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
  return problems;
}

}  // namespace layering
