// The Win32 serial functions under their C names, for hosts of the runtime,
// and host file descriptors as the handles the dispatch hands on.
#include "platform/WinSerial.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/FileHandles.h"
#include "platform/SerialBackend.h"

// C linkage and default visibility keep these names unmangled and exported for hosts linking
// against the runtime.
#define QUELM_EXPORT extern "C" __attribute__((visibility("default")))

namespace platform {

namespace {

// Here the last error is set to errno values such as EBADF and EINVAL.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// A handle that is no port handle names a host file descriptor, or -1.
int HostFdOf(HANDLE h) {
  // Negative values, values above INT_MAX and anything in the port handle range all give -1. For
  // example, 4 gives fd 4, while 0x40000002 gives -1.
  auto v = reinterpret_cast<std::intptr_t>(h);
  if (v < 0 || v > INT_MAX || IsPortHandle(h)) return -1;
  return static_cast<int>(v);
}

}  // namespace

// A handle that is not a descriptor fails with EBADF before the host file layer is called.
BOOL ReadHostHandle(HANDLE h, void* buffer, DWORD toRead, DWORD* read) {
  const int fd = HostFdOf(h);
  return fd < 0 ? Fail(EBADF) : ReadHostFile(fd, buffer, toRead, read);
}

BOOL WriteHostHandle(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written) {
  const int fd = HostFdOf(h);
  return fd < 0 ? Fail(EBADF) : WriteHostFile(fd, buffer, toWrite, written);
}

BOOL CloseHostHandle(HANDLE h) {
  const int fd = HostFdOf(h);
  return fd < 0 ? Fail(EBADF) : CloseHostFile(fd);
}

// This is the host-descriptor counterpart of WriteFile without waiting. The count is zeroed first
// and pollFirst is converted to bool for the host layer. Port handles are refused with EBADF.
BOOL WriteFileNoWait(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, BOOL pollFirst) {
  if (written) *written = 0;
  if ((buffer == nullptr && toWrite > 0) || written == nullptr) return Fail(EINVAL);
  const int fd = HostFdOf(h);
  if (fd < 0) return Fail(EBADF);
  return Guarded([&] { return WriteHostFileNoWait(fd, buffer, toWrite, written, pollFirst != FALSE); });
}

// If the handle is no descriptor, it is returned unchanged and nothing is opened. Otherwise, the
// handle becomes the descriptor the host layer chose, which may be a new one this output owns.
NoWaitHandle BeginNoWaitOutput(HANDLE h) {
  NoWaitHandle out;
  out.handle = h;
  const int fd = HostFdOf(h);
  if (fd < 0) return out;  // the first write says what is wrong
  const NoWaitOutput o = BeginNoWaitOutput(fd);
  out.handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(o.fd));
  out.pollFirst = o.pollFirst ? TRUE : FALSE;
  out.own = o.ownFd ? TRUE : FALSE;
  return out;
}

// Only an output marked own is ended. Its handle is turned back into a descriptor, and ownership
// is claimed only if that descriptor is valid.
void EndNoWaitOutput(const NoWaitHandle& output) {
  if (!output.own) return;
  NoWaitOutput o;
  o.fd = HostFdOf(output.handle);
  o.ownFd = o.fd >= 0;
  EndNoWaitOutput(o);
}

// A null array is allowed only for a count of 0. Each handle is mapped to its descriptor, so a
// port handle or invalid value reaches the host wait as -1.
BOOL WaitForWritable(const HANDLE* handles, DWORD count, DWORD milliseconds) {
  if (handles == nullptr && count > 0) return Fail(EINVAL);
  return Guarded([&] {
    std::vector<int> fds(count);
    for (DWORD i = 0; i < count; ++i) fds[i] = HostFdOf(handles[i]);
    return WaitHostFilesWritable(fds.data(), count, milliseconds);
  });
}

// Acts on the calling thread only, so each thread that writes must call it itself.
void KeepSigpipeBlocked() { KeepSigpipeBlockedOnThisThread(); }

}  // namespace platform

// Each exported name forwards its arguments unchanged to the platform function of the same name.
QUELM_EXPORT HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                                DWORD creation, DWORD flags, HANDLE templateFile) {
  return platform::CreateFileA(name, access, shareMode, security, creation, flags, templateFile);
}
QUELM_EXPORT BOOL CloseHandle(HANDLE h) { return platform::CloseHandle(h); }
QUELM_EXPORT BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  return platform::ReadFile(h, buffer, toRead, read, overlapped);
}
QUELM_EXPORT BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  return platform::WriteFile(h, buffer, toWrite, written, overlapped);
}
QUELM_EXPORT BOOL GetCommState(HANDLE h, DCB* dcb) { return platform::GetCommState(h, dcb); }
QUELM_EXPORT BOOL SetCommState(HANDLE h, DCB* dcb) { return platform::SetCommState(h, dcb); }
QUELM_EXPORT BOOL GetCommProperties(HANDLE h, COMMPROP* prop) { return platform::GetCommProperties(h, prop); }
QUELM_EXPORT BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) { return platform::GetCommTimeouts(h, timeouts); }
QUELM_EXPORT BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) { return platform::SetCommTimeouts(h, timeouts); }
QUELM_EXPORT BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  return platform::ClearCommError(h, errors, stat);
}
QUELM_EXPORT BOOL PurgeComm(HANDLE h, DWORD flags) { return platform::PurgeComm(h, flags); }
QUELM_EXPORT BOOL EscapeCommFunction(HANDLE h, DWORD func) { return platform::EscapeCommFunction(h, func); }
QUELM_EXPORT BOOL SetCommBreak(HANDLE h) { return platform::SetCommBreak(h); }
QUELM_EXPORT BOOL ClearCommBreak(HANDLE h) { return platform::ClearCommBreak(h); }
QUELM_EXPORT BOOL GetCommMask(HANDLE h, DWORD* mask) { return platform::GetCommMask(h, mask); }
QUELM_EXPORT BOOL SetCommMask(HANDLE h, DWORD mask) { return platform::SetCommMask(h, mask); }
QUELM_EXPORT BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* overlapped) {
  return platform::WaitCommEvent(h, mask, overlapped);
}
QUELM_EXPORT BOOL GetCommModemStatus(HANDLE h, DWORD* status) { return platform::GetCommModemStatus(h, status); }
QUELM_EXPORT BOOL BuildCommDCBA(const char* def, DCB* dcb) { return platform::BuildCommDCBA(def, dcb); }
