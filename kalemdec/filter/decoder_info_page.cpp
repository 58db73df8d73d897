/*
 * Fills the dialog page that describes the installed decoder module. On activation it finds the
 * module's path in the registry, loads that file's version block, and copies three strings from it
 * into static controls. Nothing is kept between activations, and a failure at any step leaves the
 * template's own text showing.
 */
#include "kalemdec/filter/decoder_info_page.h"

#include <string>
#include <vector>

#include "gui/resources.h"
#include "registry/registry.h"

namespace kalemdec {

namespace {

enum Control { kDescription = 1001, kLegal = 1002, kVersion = 1003 };

const Kr4DialogItem kItems[] = {
    {"STATIC", -1, "KALEM", 8, 8, 40, 24, SS_CENTER | WS_VISIBLE, 0},
    {"STATIC", kDescription, "", 56, 8, 176, 10, WS_VISIBLE, 0},
    {"STATIC", -1, "Version:", 56, 22, 32, 10, WS_VISIBLE, 0},
    {"STATIC", kVersion, "0.0.0", 90, 22, 100, 10, WS_VISIBLE, 0},
    {"STATIC", -1, "", 8, 40, 224, 2, SS_ETCHEDHORZ | WS_VISIBLE, 0},
    {"STATIC", kLegal, "", 8, 48, 224, 10, WS_VISIBLE, 0},
    {"STATIC", -1, "Decodes MPEG-1 and MPEG-2 video into YUV or RGB pictures.", 8, 66, 224, 10,
     WS_VISIBLE, 0},
    {"STATIC", -1, "Settings take effect on the running filter where they can.", 8, 80, 224, 10,
     WS_VISIBLE, 0},
};
const Kr4DialogTemplate kDialog = {WS_CHILD | DS_SETFONT,
                                   240,
                                   130,
                                   "MS Sans Serif",
                                   8,
                                   kItems,
                                   int(sizeof kItems / sizeof kItems[0])};

const char kServerKey[] = "CLSID\\{B5870621-B034-11D4-ACA3-002078E12CD1}\\InprocServer32";
const char kFallbackPath[] = "C:\\WINDOWS\\SYSTEM\\Kalemdec.ax";

// The registered module's path, or the fixed one when the key cannot be read.
std::string ModulePath() {
  // The buffer is one byte longer than the size passed and starts zeroed, so a value that fills
  // 256 bytes without a terminator still ends as a C string. A longer value makes the query fail
  // and the fixed path is used.
  char path[257] = {};
  DWORD size = 256;
  HKEY key = nullptr;
  bool read = RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (read) {
    read = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) ==
           ERROR_SUCCESS;
    RegCloseKey(key);
  }
  return read ? std::string(path) : kFallbackPath;
}

// The returned pointer points into the block, so the block must outlive the call. If the string is
// not stored under this language and code page key, the control keeps its text, such as "0.0.0"
// for the version.
void ShowVersionString(HWND dialog, const std::vector<char>& block, const char* name, int id) {
  void* value = nullptr;
  UINT length = 0;
  const std::string query = std::string("\\StringFileInfo\\040904E4\\") + name;
  if (VerQueryValueA(block.data(), query.c_str(), &value, &length))
    SetDlgItemTextA(dialog, id, static_cast<const char*>(value));
}

}  // namespace

DecoderInfoPage::DecoderInfoPage(IUnknown* outer) : CBasePropertyPage(nullptr, outer, 103, 2) {}

const Kr4DialogTemplate* DecoderInfoPage::DialogTemplate() const { return &kDialog; }

HRESULT DecoderInfoPage::OnActivate() {
  const std::string path = ModulePath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  std::vector<char> block(size);
  // A size of zero means no version data could be found. The page still activates with S_OK,
  // because missing details are no reason to refuse it.
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return S_OK;
  ShowVersionString(m_Dlg, block, "FileDescription", kDescription);
  ShowVersionString(m_Dlg, block, "LegalCopyright", kLegal);
  ShowVersionString(m_Dlg, block, "FileVersion", kVersion);
  return S_OK;
}

}  // namespace kalemdec
