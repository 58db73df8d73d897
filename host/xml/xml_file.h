// Reading and writing a configuration file. Errors are one line naming the
// file (and, for malformed XML, the line). A file is written beside itself and
// renamed over the old one, so a failed save leaves the old file whole.
#pragma once

#include <string>

#include <pugixml.hpp>

// False with the reason in *error; document is untouched then.
bool LoadXmlFile(const std::string& path, pugi::xml_document* document, std::string* error);
bool SaveXmlFile(const std::string& path, const pugi::xml_document& document, std::string* error);
