// Process-wide names of events, mutexes, semaphores and file mappings (internal).
#pragma once

#include <functional>
#include <memory>

#include "win32/handles.h"

// A handle to the object of that name, made by `make` (which sets the error when it
// gives null) when none lives (a null or
// empty name always makes a new one). Sets ERROR_ALREADY_EXISTS when the object
// existed, ERROR_SUCCESS when it is new, ERROR_INVALID_HANDLE (giving 0) when the
// name belongs to an object of another kind.
HANDLE Kr4CreateNamedHandle(const char* name,
                            const std::function<std::shared_ptr<Kr4Object>()>& make,
                            bool (*isKind)(const Kr4Object&));
HANDLE Kr4CreateNamedHandle(const char16_t* name,
                            const std::function<std::shared_ptr<Kr4Object>()>& make,
                            bool (*isKind)(const Kr4Object&));

template <typename T>
bool Kr4IsKind(const Kr4Object& object) {
  return dynamic_cast<const T*>(&object) != nullptr;
}
