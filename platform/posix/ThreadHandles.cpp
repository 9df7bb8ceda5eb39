// GetExitCodeThread and WaitForSingleObject for hosts of the runtime, on the
// handles of its threads.
#include "platform/Threads.h"

extern "C" __attribute__((visibility("default"))) BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  return platform::ThreadExitCode(thread, exitCode);
}

extern "C" __attribute__((visibility("default"))) DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return platform::WaitForThread(handle, milliseconds);
}
