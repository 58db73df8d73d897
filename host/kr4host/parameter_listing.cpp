/*
 * Creates one component, asks it for its parameter list and prints a line for each entry, or a
 * heading where a marker opens a block. ListParameters drives the run and owns the order:
 * initialise, fetch the list, print, release the list, uninitialise. The helpers each return a
 * piece of text, empty when it doesn't apply, so PrintParameter can join them without further
 * tests.
 */
#include "host/kr4host/parameter_listing.h"

#include <cstdio>
#include <sstream>

#include "com/ptr.h"
#include "framework/base_parameter_impl.h"
#include "framework/scoped_bstr.h"
#include "host/kr4host/component_factory.h"
#include "win32/strings.h"

namespace {

// A null BSTR counts as an empty string, so it is not passed to the converter.
std::string Utf8(BSTR text) {
  return text ? Kr4Utf16ToUtf8(static_cast<const OLECHAR*>(text)) : std::string();
}

// The first name found opens the bracket and later ones follow a comma: read-only with live gives
// " [read-only, live]", and no known bit gives an empty string.
std::string Flags(LONG flags) {
  static const struct {
    LONG bit;
    const char* name;
  } kNames[] = {
      {X_TYPE_ACCESS_READONLY, "read-only"},  {X_TYPE_ACCESS_HIDDEN, "hidden"},
      {X_TYPE_ACCESS_PROTECTED, "protected"}, {X_TYPE_ACCESS_LIVE, "live"},
      {X_TYPE_ACCESS_DISABLED, "disabled"},   {X_TYPE_ACCESS_MASTER, "master"},
      {X_TYPE_ACCESS_SLAVE, "slave"},         {X_TYPE_ACCESS_NOT_AT_RUNTIME, "not at run time"}};
  std::string text;
  for (const auto& name : kNames)
    if (flags & name.bit) text += std::string(text.empty() ? " [" : ", ") + name.name;
  return text.empty() ? text : text + "]";
}

std::string Range(X_PARAMETER* parameter) {
  Kr4ComPtr<IxParameterInt> range;
  if (FAILED(parameter->QueryInterface(IID_IxParameterInt, reinterpret_cast<void**>(&range))))
    return "";
  LONG min = 0, max = 0;
  range->get_xMin(&min);
  range->get_xMax(&max);
  return " range " + std::to_string(min) + ".." + std::to_string(max);
}

std::string Entries(X_PARAMETER* parameter) {
  Kr4ComPtr<IxParameterEnum> list;
  if (FAILED(parameter->QueryInterface(IID_IxParameterEnum, reinterpret_cast<void**>(&list))))
    return "";
  std::ostringstream text;
  text << " list";
  LONG value = 0;
  CScopedBstr entry;
  // Values and texts are two separate enumerations, advanced in step so that each value meets its
  // own text. The loop tests for S_OK because S_FALSE would also pass SUCCEEDED.
  HRESULT hasValue = list->get_xFirstValue(&value), hasText = list->get_xFirstText(&entry);
  for (; hasValue == S_OK && hasText == S_OK;
       hasValue = list->get_xNextValue(&value), hasText = list->get_xNextText(&entry))
    text << ' ' << value << "=\"" << Utf8(entry) << '"';
  return text.str();
}

// An int parameter could print as: "Level" int 5 (default 10) dB range 0..100 [live].
void PrintParameter(X_PARAMETER* parameter) {
  static const char* kTypes[] = {"enum", "int", "bool", "text"};
  const LONG type = parameter->get_Type();
  CScopedBstr units;
  Kr4ComPtr<IxParameter> remote;
  if (SUCCEEDED(parameter->QueryInterface(IID_IxParameter, reinterpret_cast<void**>(&remote))))
    remote->get_xUnits(&units);
  std::ostringstream line;
  line << "  \"" << Utf8(parameter->get_Name()) << "\" "
       << (type >= 0 && type <= 3 ? kTypes[type] : "?");
  if (type == X_TYPE_TEXT) {
    CScopedBstr text;
    parameter->get_Text(&text);
    line << " \"" << Utf8(text) << '"';
  } else {
    line << ' ' << parameter->get_Value() << " (default " << parameter->get_DefaultValue() << ')';
    if (units && *static_cast<const OLECHAR*>(units)) line << ' ' << Utf8(units);
    line << (type == X_TYPE_INT ? Range(parameter) : type == X_TYPE_ENUM ? Entries(parameter) : "");
  }
  std::printf("%s%s\n", line.str().c_str(), Flags(parameter->get_AccessFlags()).c_str());
}

// Each component's block starts with a marker: a boolean named after it, default -1.
bool IsMarker(X_PARAMETER* parameter) {
  return parameter->get_Type() == X_TYPE_BOOL && parameter->get_DefaultValue() == -1;
}

}  // namespace

int ListParameters(const std::string& classText) {
  Kr4ComPtr<IBaseComponent> component;
  std::string error;
  if (!CreateComponent(classText, component, &error)) {
    std::fprintf(stderr, "kr4host: %s\n", error.c_str());
    return 2;
  }
  CScopedBstr name(Kr4Utf8ToUtf16(classText).c_str());
  component->put_Name(name);
  component->Initialize(nullptr);
  Kr4ComPtr<IBaseParameter> parameters;
  IBaseParameterImpl::ParameterList list;
  if (SUCCEEDED(parameters.QueryFrom(component.Get())))
    parameters->get_ParametersList(reinterpret_cast<BYTE*>(&list), 0);
  // GetNext returns the current entry and moves p on; an empty list has a null head position, so
  // nothing is printed.
  for (POSITION p = list.GetHeadPosition(); p;) {
    X_PARAMETER* parameter = list.GetNext(p);
    if (IsMarker(parameter)) std::printf("%s:\n", Utf8(parameter->get_Name()).c_str());
    else PrintParameter(parameter);
  }
  // The entries belong to the list, so the release waits until the last one is printed.
  if (parameters) parameters->release_ParametersList(reinterpret_cast<BYTE*>(&list));
  component->UnInitialize(nullptr);
  return 0;
}
