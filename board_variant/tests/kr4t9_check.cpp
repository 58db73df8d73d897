// kr4t9_check NAME...: creates each named class through the registry as a host
// process would; a NAME is a class identifier in braces or a ProgID. One line
// per name, "created NAME" or "refused NAME 0xHRESULT"; exit 1 when any was refused.
#include <cstdio>
#include <string>

#include "com/activation.h"
#include "win32/guid.h"

namespace {

HRESULT ClassOf(const std::string& name, CLSID* clsid) {
  if (name.rfind('{', 0) == 0) return Kr4GuidFromString(name, clsid) ? S_OK : E_INVALIDARG;
  const std::u16string progId(name.begin(), name.end());
  return CLSIDFromProgID(progId.c_str(), clsid);
}

HRESULT Create(const std::string& name) {
  CLSID clsid{};
  HRESULT hr = ClassOf(name, &clsid);
  if (FAILED(hr)) return hr;
  IUnknown* object = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                        reinterpret_cast<void**>(&object));
  if (object) object->Release();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const HRESULT hr = Create(argv[i]);
    if (hr == S_OK) {
      std::printf("created %s\n", argv[i]);
    } else {
      std::printf("refused %s 0x%08X\n", argv[i], unsigned(hr));
      status = 1;
    }
  }
  return status;
}
