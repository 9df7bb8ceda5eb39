// The console contract on Windows.
#include "platform/Console.h"

namespace platform {

// A program started without a standard handle gets none from GetStdHandle, and
// a write to it fails; no handle opened later can take its place, so there is
// nothing to reserve.
void ReserveStandardHandles() {}

}  // namespace platform
