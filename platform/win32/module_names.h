// The file names a Windows module name stands for (internal to the module loader).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Lower-case name without a trailing ".dll"; empty when the name has a folder.
std::string Kr4BuiltinModuleKey(std::string_view name);

// Paths to try with dlopen, in order; a bare file name means the library path.
std::vector<std::string> Kr4ModuleCandidates(std::string_view name,
                                             const std::vector<std::string>& folders);

std::string Kr4FolderOf(std::string_view path);
