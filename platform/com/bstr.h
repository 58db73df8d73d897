// BSTR: UTF-16 text from task memory, preceded by its length in bytes (32 bits)
// and followed by a terminating zero. A null BSTR is the empty string.
#pragma once

#include "win32/types.h"

typedef OLECHAR* BSTR;

BSTR SysAllocString(const OLECHAR* text);
// text may be null: the string then holds length zero characters.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Replace *target with a new copy (text may lie inside *target); FALSE when out of memory.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
