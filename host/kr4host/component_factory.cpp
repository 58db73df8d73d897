/*
 * Turns a class text into a live component: a leading brace selects parsing as a CLSID, any other
 * text is looked up as a ProgID, and the resulting id goes to COM activation. The first step that
 * fails writes one line to *error and ends in false; misses in the registry pass through NotFound,
 * so that a fault of the registry itself is told instead.
 */
#include "host/kr4host/component_factory.h"

#include <cstdio>

#include "com/activation.h"
#include "registry/registry.h"
#include "win32/guid.h"
#include "win32/strings.h"

namespace {

std::string Code(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

std::string NotFound(const std::string& why) {
  const std::string fault = Kr4RegistryFault();
  return fault.empty() ? why : fault;
}

bool CreateComponent(const std::string& classText, Kr4ComPtr<IBaseComponent>& component,
                     std::string* error) {
  CLSID clsid;
  // An empty text has no first character to test, so it goes the ProgID way.
  const bool byClsid = !classText.empty() && classText[0] == '{';
  if (byClsid && !Kr4GuidFromString(classText, &clsid)) {
    *error = "'" + classText + "' is not a CLSID";
    return false;
  }
  if (!byClsid && FAILED(CLSIDFromProgID(Kr4Utf8ToUtf16(classText).c_str(), &clsid))) {
    *error = NotFound("unknown ProgID '" + classText + "'");
    return false;
  }
  const HRESULT hr = component.CoCreateInstance(clsid);
  if (hr == REGDB_E_CLASSNOTREG) {
    *error = NotFound("class " + classText + " is not registered");
  } else if (hr == E_NOINTERFACE) {
    *error = classText + " is not a component";
  } else if (FAILED(hr)) {
    *error = "cannot create " + classText + " (" + Code(hr) + ")";
  }
  return SUCCEEDED(hr);
}
