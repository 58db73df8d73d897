// Opening an input file for the readers: a missing, unreadable or empty file,
// or a directory, is refused with the path and the reason.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace media {

std::unique_ptr<std::istream> OpenInput(const std::string& path, std::string& error);

}  // namespace media
