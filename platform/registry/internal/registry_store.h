// The registry file shared by every process: a cached copy of its tree, reread
// when the file changes, and changes written back at once (see registry.h).
#pragma once

#include <functional>
#include <string>

#include "registry/internal/registry_tree.h"

namespace kr4::registry {

// Path of the registry file for this moment's environment.
std::string RegistryFilePath();

// Why the registry file cannot be used now, naming it (and for a damaged file its line), or why
// the last change could not be written to it, or "".
std::string Fault();

// Runs read on the current tree, under this process's registry lock (inside a
// transaction, on the transaction's tree).
LONG ReadHive(const std::function<LONG(Hive&)>& read);

// Runs change on the current tree under the file lock; when it succeeds and
// sets changed, the tree is written back before the lock goes. Inside a
// transaction the tree is written when the transaction ends.
LONG ChangeHive(const std::function<LONG(Hive&, bool& changed)>& change);

// Runs body as one change of the file (see Kr4RegTransaction).
LONG Transact(const std::function<LONG()>& body);

}  // namespace kr4::registry
