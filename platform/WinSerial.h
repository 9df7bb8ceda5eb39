// The Win32 serial and file functions TComPort and the reading threads call,
// with their Windows names, structures and constants. The layers above call
// them as platform::ReadFile and so on: one dispatch (common/WinSerial.cpp)
// serves the virtual ports and hands everything else to the backend. The
// structures and constants come from the backend: the SDK's on Windows.
#pragma once

#include <string>

#include "backend/WinSerial.h"
#include "platform/WinTypes.h"

// The DCB's flag bits (the bitfields of the Windows structure) as masks of the
// word platform::DcbFlags gives and platform::SetDcbFlags takes.
constexpr DWORD DCB_fBinary = 0x0001;
constexpr DWORD DCB_fParity = 0x0002;
constexpr DWORD DCB_fOutxCtsFlow = 0x0004;
constexpr DWORD DCB_fOutxDsrFlow = 0x0008;
constexpr DWORD DCB_fDtrControl = 0x0030;  // two bits
constexpr DWORD DCB_fDsrSensitivity = 0x0040;
constexpr DWORD DCB_fTXContinueOnXoff = 0x0080;
constexpr DWORD DCB_fOutX = 0x0100;
constexpr DWORD DCB_fInX = 0x0200;
constexpr DWORD DCB_fErrorChar = 0x0400;
constexpr DWORD DCB_fNull = 0x0800;
constexpr DWORD DCB_fRtsControl = 0x3000;  // two bits
constexpr DWORD DCB_fAbortOnError = 0x4000;

namespace platform {

// Handles from CreateFileA are ports: virtual ports (SIM and its kin, in every
// build) or the backend's serial devices. Any other handle given to ReadFile,
// WriteFile or CloseHandle is a host handle (on Linux a file descriptor).
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE h);
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, DCB* dcb);
BOOL GetCommProperties(HANDLE h, COMMPROP* prop);
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
BOOL PurgeComm(HANDLE h, DWORD flags);
BOOL EscapeCommFunction(HANDLE h, DWORD func);
BOOL SetCommBreak(HANDLE h);
BOOL ClearCommBreak(HANDLE h);
BOOL GetCommMask(HANDLE h, DWORD* mask);
BOOL SetCommMask(HANDLE h, DWORD mask);
BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* overlapped);
BOOL GetCommModemStatus(HANDLE h, DWORD* status);
// A device-control text ("baud=9600 parity=N data=8 stop=1" or "9600,n,8,1")
// into a DCB, read the same way on every system.
BOOL BuildCommDCBA(const char* def, DCB* dcb);

// Output handles that a reader on the other side may stall. Writes as much of
// the buffer as the handle takes without blocking (0 when it takes nothing now,
// also for a non-blocking handle that reports EAGAIN); FALSE with the last
// error set when the write fails.
BOOL WriteFileNoWait(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, BOOL pollFirst = TRUE);
// An output handle made ready for many such writes: `handle` is what to write
// to, and where the handle allows it `pollFirst` is FALSE, saving a system call
// per write. The host's handle keeps its flags. Ended with EndNoWaitOutput,
// which leaves the host's handle open.
struct NoWaitHandle {
  HANDLE handle = nullptr;
  BOOL pollFirst = TRUE;
  BOOL own = FALSE;
};
NoWaitHandle BeginNoWaitOutput(HANDLE h);
void EndNoWaitOutput(const NoWaitHandle& output);
// Waits up to `milliseconds` until one of the handles takes bytes again (or has
// failed, so that a write reports why). TRUE when one is ready, FALSE on time-out.
BOOL WaitForWritable(const HANDLE* handles, DWORD count, DWORD milliseconds);
// Waits up to `milliseconds` until a serial port has input queued (or an error
// to report), so that a reader need not sleep a fixed time; it may return
// early. FALSE only when the port failed (last error set).
BOOL WaitForInput(HANDLE port, DWORD milliseconds);
// Ends a WaitForInput on the port now, from any thread; when none is under way,
// the next one returns at once instead. FALSE when the handle is no open port.
BOOL WakeInputWait(HANDLE port);
// ClearCommError's errors and input count, without the output side: what a
// reader asks once per batch (one query fewer on a terminal).
BOOL QueryInput(HANDLE port, DWORD* errors, DWORD* inQueue);
// What a user can do about a port that failed to open with `error`: which
// device a COM name stands for, the dialout group for a refused permission,
// and so on; one or more lines, or empty when there is nothing to add.
std::string PortOpenAdvice(const std::string& name, DWORD error);
// For a thread of the library's own that writes to host handles: SIGPIPE stays
// blocked on it for good, so its writes need no per-write guard. A reader that
// went away still shows as EPIPE.
void KeepSigpipeBlocked();

}  // namespace platform
