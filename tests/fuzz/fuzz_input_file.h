// The fuzz input as a file, for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One file in a private folder under TMPDIR, rewritten for each input; the
// folder is removed when the program ends. Other files a reader writes beside
// its input go into the same folder.
const std::string& FuzzInputFile(const uint8_t* data, size_t size);
