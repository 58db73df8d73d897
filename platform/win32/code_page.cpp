// MultiByteToWideChar / WideCharToMultiByte on top of the UTF conversions.
#include <cstring>

#include "win32/error.h"
#include "win32/strings.h"

namespace {

// The ANSI, OEM and thread code pages are all treated as UTF-8 here, and any other page is refused
// by the callers.
bool IsUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
         codePage == CP_UTF8;
}

// Copies a converted string into the caller's buffer by the Windows size rules.
template <typename Char>
int Deliver(const std::basic_string<Char>& text, Char* dst, int dstLength) {
  // A zero length asks for the size needed, and dst is not touched.
  if (dstLength == 0) return int(text.size());
  // Nothing is copied unless everything fits. "hello" with its terminating zero is 6 units, so a
  // buffer of 5 yields 0 and an error.
  if (text.size() > size_t(dstLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // No terminator is added. The output ends in a zero only if the source range included one, as it
  // does for a length of -1.
  std::copy(text.begin(), text.end(), dst);
  return int(text.size());
}

template <typename Char>
bool SourceView(const Char* src, int srcLength, std::basic_string_view<Char>* view) {
  // An empty source is an invalid parameter, not an empty result, so a return of 0 from the
  // conversions can mean failure.
  if (src == nullptr || srcLength == 0 || srcLength < -1) return false;
  // -1: the terminating zero is converted too.
  size_t n = srcLength == -1 ? std::char_traits<Char>::length(src) + 1 : size_t(srcLength);
  *view = std::basic_string_view<Char>(src, n);
  return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst,
                        int dstLength) {
  std::string_view in;
  // SourceView both checks the source and fills in the view, so in may be used only once this
  // whole test has passed.
  if (!IsUtf8CodePage(codePage) || !SourceView(src, srcLength, &in) || dstLength < 0 ||
      (dstLength > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string out;
  // The conversion comes first in the test because it must run whatever the flags are. Without
  // MB_ERR_INVALID_CHARS a false result is ignored and the text it produced is delivered.
  if (!Kr4Utf8ToUtf16(in, &out) && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(out, dst, dstLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst,
                        int dstLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  std::u16string_view in;
  // UTF-8 has no default character: Windows refuses one for CP_UTF8.
  bool badDefault = codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr);
  if (!IsUtf8CodePage(codePage) || badDefault || !SourceView(src, srcLength, &in) ||
      dstLength < 0 || (dstLength > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // No default character is ever substituted on this path, so the answer is FALSE for the code
  // pages that allow the question.
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  std::string out;
  if (!Kr4Utf16ToUtf8(in, &out) && (flags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(out, dst, dstLength);
}

int lstrlenA(LPCSTR text) { return text ? int(strlen(text)) : 0; }

// Counts UTF-16 units, not characters: a surrogate pair counts as 2. Null has length 0.
int lstrlenW(LPCWSTR text) { return text ? int(std::char_traits<char16_t>::length(text)) : 0; }
