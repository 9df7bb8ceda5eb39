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

BOOL WriteFileNoWait(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, BOOL /*pollFirst*/) {
  if (written) *written = 0;
  if ((buffer == nullptr && toWrite > 0) || written == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A pipe in PIPE_NOWAIT mode takes what fits and returns; a file never waits.
  return ::WriteFile(h, buffer, toWrite, written, nullptr);
}

// A pipe is switched to PIPE_NOWAIT for the run and back to its own mode at
// the end (the mode belongs to the host's handle; there is no second open of
// an anonymous pipe to keep it apart). Files and other handles keep theirs.
NoWaitHandle BeginNoWaitOutput(HANDLE h) {
  NoWaitHandle out;
  out.handle = h;
  out.pollFirst = FALSE;
  DWORD mode = 0;
  if (::GetFileType(h) == FILE_TYPE_PIPE && ::GetNamedPipeHandleStateA(h, &mode, nullptr, nullptr, nullptr, nullptr, 0) &&
      (mode & PIPE_NOWAIT) == 0) {
    DWORD noWait = (mode & PIPE_READMODE_MESSAGE) | PIPE_NOWAIT;
    if (::SetNamedPipeHandleState(h, &noWait, nullptr, nullptr)) out.own = TRUE;
  }
  return out;
}

void EndNoWaitOutput(const NoWaitHandle& output) {
  if (!output.own) return;
  DWORD mode = 0;
  if (!::GetNamedPipeHandleStateA(output.handle, &mode, nullptr, nullptr, nullptr, nullptr, 0)) return;
  DWORD wait = mode & PIPE_READMODE_MESSAGE;  // PIPE_WAIT is 0
  ::SetNamedPipeHandleState(output.handle, &wait, nullptr, nullptr);
}

// The write end of a pipe cannot be asked for free space: a short sleep lets
// the reader drain, and the caller's next write finds out.
BOOL WaitForWritable(const HANDLE*, DWORD, DWORD milliseconds) {
  ::Sleep(milliseconds < 2 ? milliseconds : 2);
  return TRUE;
}

// Windows has no SIGPIPE: a reader that went away is ERROR_NO_DATA on the write.
void KeepSigpipeBlocked() {}

}  // namespace platform
