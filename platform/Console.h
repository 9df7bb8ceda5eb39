// Console control events and the standard handles of a console program, with
// their Win32 names (SetConsoleCtrlHandler, GetStdHandle; the backend gives them).
#pragma once

#include "backend/Console.h"
#include "platform/WinTypes.h"

namespace platform {

// Fills descriptors 0-2 that the program was started without, so that no
// device opened later can take their place and receive console output; writes
// to a filled output then fail (EBADF) as they would on a missing handle.
void ReserveStandardHandles();

}  // namespace platform
