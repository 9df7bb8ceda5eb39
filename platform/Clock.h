// The Win32 time functions: Sleep, and GetTickCount, milliseconds since an
// arbitrary start that wrap like Win32's (compare with unsigned subtraction).
// The backend's base header declares them.
#pragma once

#include "platform/WinTypes.h"
