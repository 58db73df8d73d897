// layering_check: holds every #include "..." of the source tree to the faces and uses
// the modules state in the manifest CMake writes. One line per problem; exit 1 when
// there is any, 2 when the manifest cannot be read.
#include <cstdio>

#include "layering.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: layering_check MANIFEST (build tree's module_faces.txt)\n");
    return 2;
  }
  layering::Manifest manifest;
  std::string error;
  if (!layering::ReadManifest(argv[1], manifest, error)) {
    std::fprintf(stderr, "layering_check: %s\n", error.c_str());
    return 2;
  }
  const std::vector<std::string> problems = layering::CheckTree(manifest);
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  std::printf("layering_check: %zu modules, %zu problems\n", manifest.modules.size(),
              problems.size());
  return problems.empty() ? 0 : 1;
}
