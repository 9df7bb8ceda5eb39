// BSTR and its allocation functions, defined here because this system has no
// OLE Automation library to give them; the platform runtime serves them.
#pragma once

#include "backend/WinTypes.h"

using OLECHAR = char16_t;
// A literal of OLECHARs, as the Win32 headers spell it.
#define OLESTR(text) u##text
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

extern "C" {
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);
}
