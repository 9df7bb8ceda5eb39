// Host handles in the Windows build: the system's own handles, which the
// dispatch hands every handle that is no port's.
#include "platform/SerialBackend.h"
#include "platform/WinSerial.h"

namespace platform {

BOOL ReadHostHandle(HANDLE h, void* buffer, DWORD toRead, DWORD* read) {
  return ::ReadFile(h, buffer, toRead, read, nullptr);
}

BOOL WriteHostHandle(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written) {
  return ::WriteFile(h, buffer, toWrite, written, nullptr);
}

BOOL CloseHostHandle(HANDLE h) { return ::CloseHandle(h); }

// Writes that never block are not built for Windows yet (a pipe needs
// PIPE_NOWAIT or overlapped writes; docs/WINDOWS-PLAN.md): until then this
// write is the system's plain one, which waits while a reader stalls.
BOOL WriteFileNoWait(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, BOOL /*pollFirst*/) {
  if (written) *written = 0;
  if ((buffer == nullptr && toWrite > 0) || written == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ::WriteFile(h, buffer, toWrite, written, nullptr);
}

NoWaitHandle BeginNoWaitOutput(HANDLE h) {
  NoWaitHandle out;
  out.handle = h;
  out.pollFirst = FALSE;
  return out;
}

void EndNoWaitOutput(const NoWaitHandle&) {}

// Every handle counts as writable, as the writes above wait themselves.
BOOL WaitForWritable(const HANDLE*, DWORD, DWORD) { return TRUE; }

// Windows has no SIGPIPE: a reader that went away is ERROR_NO_DATA on the write.
void KeepSigpipeBlocked() {}

}  // namespace platform
