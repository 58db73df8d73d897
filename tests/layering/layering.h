// Holds every #include "..." of the source tree to the modules' statements: a file may
// include its own module's headers, the face of a module its module uses, and every
// header of a module it is inside of (a module's own tests and benchmarks). Uses run one
// way: no module uses itself through others. Each face header must be included from
// outside its module, by code other than tests and benchmarks unless the header is itself
// one of theirs.
#pragma once

#include <string>
#include <vector>

#include "module_manifest.h"

namespace layering {

// One line per problem ("path:line: ..." for an include, in file and line order, then
// "header: ..." for each dead door); empty when the tree keeps to its faces.
std::vector<std::string> CheckTree(const Manifest& manifest);

}  // namespace layering
