/*
 * Builds each string as one task memory block and hands out a pointer past its length prefix.
 * Freeing and measuring step back to that prefix, so they work only on pointers made here.
 */
#include "com/bstr.h"

#include <cstring>

#include "com/task_memory.h"

namespace {

// Keeps the block size within 32 bits: 2147483644 characters take 4294967288 bytes, and prefix and
// terminator bring that to 4294967294.
constexpr UINT kMaxLength = (0xFFFFFFFFu - sizeof(DWORD) - sizeof(OLECHAR)) / sizeof(OLECHAR);

DWORD* Prefix(BSTR text) { return reinterpret_cast<DWORD*>(text) - 1; }

UINT Length(const OLECHAR* text) {
  UINT n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxLength) return nullptr;
  DWORD bytes = length * sizeof(OLECHAR);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  // The prefix leaves out the terminator: three characters store 6 in a block of 12 bytes.
  std::memcpy(block, &bytes, sizeof bytes);
  BSTR s = reinterpret_cast<BSTR>(block + sizeof(DWORD));
  if (text) std::memcpy(s, text, bytes);
  else std::memset(s, 0, bytes);
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  return text ? SysAllocStringLen(text, Length(text)) : nullptr;
}

void SysFreeString(BSTR text) {
  if (text) CoTaskMemFree(Prefix(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *Prefix(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  // Copied before the old string is freed, since text may point into it; on failure *target stays
  // as it was.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  return SysReAllocStringLen(target, text, text ? Length(text) : 0);
}
