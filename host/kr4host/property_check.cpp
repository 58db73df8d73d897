/*
 * Decides whether a property read from a graph file may reach its component. CheckPropertyValues
 * first refuses numeric attributes that do not parse, then hands Current to CheckCurrent, which
 * tries the range from ReadRange and turns to ListValues for an enumeration. Both ask the
 * parameter object itself, so the limits are the component's own. NamesFile stands apart and
 * compares the property's Value children with one file.
 */
#include "host/kr4host/property_check.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "com/ptr.h"
#include "host/kr4host/xml_walk.h"
#include "win32/strings.h"

namespace {

// Attributes that the parameter model reads as numbers.
constexpr const OLECHAR* kNumbers[] = {u"AccessFlags", u"Current", u"Default", u"Min", u"Max"};

// False means that no range applies: CheckCurrent then tries the list for an enumeration and
// accepts other types.
bool ReadRange(IxParameter* parameter, LONG type, LONG* min, LONG* max) {
  if (type == X_TYPE_BOOL) {
    *min = 0;
    *max = 1;
    return true;
  }
  Kr4ComPtr<IxParameterInt> range;
  if (type != X_TYPE_INT ||
      FAILED(parameter->QueryInterface(IID_IxParameterInt, reinterpret_cast<void**>(&range))))
    return false;
  range->get_xMin(min);
  range->get_xMax(max);
  return true;
}

std::vector<LONG> ListValues(IxParameter* parameter) {
  std::vector<LONG> values;
  Kr4ComPtr<IxParameterEnum> list;
  if (FAILED(parameter->QueryInterface(IID_IxParameterEnum, reinterpret_cast<void**>(&list))))
    return values;
  LONG value = 0;
  // Anything but S_OK ends the walk, a failure as well as the end of the list.
  for (HRESULT hr = list->get_xFirstValue(&value); hr == S_OK; hr = list->get_xNextValue(&value))
    values.push_back(value);
  return values;
}

std::string Listed(const std::vector<LONG>& values) {
  std::string text;
  for (LONG value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}

// The value the component will work with: integers and booleans within their
// range, enumerations one of their list; any for text.
bool CheckCurrent(IxParameter* parameter, LONG value, std::string* why) {
  LONG type = X_TYPE_INT;
  parameter->get_xType(&type);
  const std::string current = "Current " + std::to_string(value);
  LONG min = 0, max = 0;
  if (ReadRange(parameter, type, &min, &max)) {
    if (value >= min && value <= max) return true;
    *why = current + " is out of range " + std::to_string(min) + ".." + std::to_string(max);
    return false;
  }
  if (type != X_TYPE_ENUM) return true;
  const std::vector<LONG> values = ListValues(parameter);
  for (LONG listed : values)
    if (listed == value) return true;
  *why = current + " is not one of " + Listed(values);
  return false;
}

}  // namespace

bool CheckPropertyValues(IXmlEntry* property, IxParameter* parameter, std::string* why) {
  for (const OLECHAR* attribute : kNumbers) {
    std::string text;
    LONG value = 0;
    // An absent attribute passes; one that has text but does not parse fails, the empty text
    // included.
    if (ReadText(property, attribute, &text) && !ReadNumber(property, attribute, &value)) {
      *why = Kr4Utf16ToUtf8(attribute) + " '" + text + "' is not a whole number";
      return false;
    }
  }
  LONG current = 0;
  // Every Current present has parsed by now, so a false ReadNumber here means there is none to
  // check.
  return !ReadNumber(property, u"Current", &current) || CheckCurrent(parameter, current, why);
}

bool NamesFile(IXmlEntry* property, const std::string& path) {
  Kr4ComPtr<IXmlEntry> value;
  // NextSibling runs while value still holds the current entry, before Attach replaces it.
  for (value.Attach(FirstChild(property, u"Value")); value;
       value.Attach(NextSibling(value.Get(), u"Value"))) {
    std::string text;
    std::error_code ec;
    // equivalent compares the files and not the spelling, so a relative path or a link to the
    // graph counts too. With ec, a file that does not exist yet gives false instead of an
    // exception.
    if (ReadText(value.Get(), u"Text", &text) && !text.empty() &&
        std::filesystem::equivalent(text, path, ec))
      return true;
  }
  return false;
}
