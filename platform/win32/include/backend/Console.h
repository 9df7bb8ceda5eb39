// Console control events, SetConsoleCtrlHandler and GetStdHandle: the SDK's.
#pragma once

#include "backend/WinTypes.h"
