// A registry of its own for one test, with the host's object library registered
// in it, so that its classes can be created by class identifier.
#pragma once

#include <string>

#include "com/activation.h"
#include "registry/tests/temp_registry.h"
#include "win32/module.h"

class HostObjectsRegistry {
 public:
  HostObjectsRegistry() {
    HMODULE library = nullptr;
    const std::string path = std::string(KR4_LIB_DIR) + "/libkr4host_objects.so";
    result_ = Kr4LoadComServer(path.c_str(), &library);
    if (FAILED(result_)) return;
    auto registerServer =
        reinterpret_cast<Kr4DllFunction>(GetProcAddress(library, "DllRegisterServer"));
    result_ = registerServer ? registerServer() : E_FAIL;
  }
  HRESULT Result() const { return result_; }

 private:
  TempRegistry registry_;
  HRESULT result_ = E_FAIL;
};
