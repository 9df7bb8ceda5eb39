// The Win32 and COM base types, result codes and error codes that the layers
// above use, with their Windows names and values, so the code reads like the
// system it is. The backend gives them: the SDK's own on Windows, definitions
// of the same names and values elsewhere.
#pragma once

#include "backend/WinTypes.h"
