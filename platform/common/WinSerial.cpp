// The Win32 serial functions as the layers above call them: argument checks,
// the table of open port handles, dispatch to the port's backend (a virtual
// port or the backend's device) or, for any other handle, to the backend's
// host handles, and the trace.
#include "platform/WinSerial.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/SerialBackend.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"
#include "platform/VirtualPort.h"

namespace platform {

namespace {

// Port handles carry a high tag so that they never collide with host handles:
// file descriptors are small numbers, and so are the system's handles on
// Windows (indices into the process's handle table, far below the tag).
// Indices are never reused, so a stale handle stays unknown instead of
// reaching a newer port.
constexpr std::uintptr_t kPortHandleTag = 0x40000000u;

// Maps each open port handle to its backend. The lock guards the map and the counter, so handles
// can be added, looked up and taken from any thread.
class PortTable {
 public:
  static PortTable& Instance() {
    static PortTable* table = new PortTable;  // never destroyed: hosts may close ports during exit
    return *table;
  }
  // Each new port gets the tag plus the next index. The first port is 0x40000001 and the second is
  // 0x40000002. next_ only grows, so a closed port's value is never handed out again.
  HANDLE Add(std::shared_ptr<ISerialBackend> port) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uintptr_t h = kPortHandleTag + (next_++);
    ports_[h] = std::move(port);
    return reinterpret_cast<HANDLE>(h);
  }
  // Returns a shared copy, so a backend a caller is using stays alive even if another thread
  // closes the handle meanwhile.
  std::shared_ptr<ISerialBackend> Find(HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(reinterpret_cast<std::uintptr_t>(h));
    return it == ports_.end() ? nullptr : it->second;
  }
  // Removes the entry and hands it back, so only one CloseHandle on a port handle ever reaches its
  // Close. A second call finds nothing here and goes on to CloseHostHandle.
  std::shared_ptr<ISerialBackend> Take(HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == ports_.end()) return nullptr;
    auto port = std::move(it->second);
    ports_.erase(it);
    return port;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 1;
  std::map<std::uintptr_t, std::shared_ptr<ISerialBackend>> ports_;
};

// Sets the last error and yields FALSE, so argument checks can fail in one statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// The port behind a handle, or nullptr with kErrorBadHandle.
std::shared_ptr<ISerialBackend> PortOf(HANDLE h) {
  auto port = PortTable::Instance().Find(h);
  if (!port) SetLastError(kErrorBadHandle);
  return port;
}

// Runs f on the handle's backend inside Guarded. An unknown handle returns FALSE with
// kErrorBadHandle already set by PortOf, and f is not called.
template <typename F>
BOOL OnPort(HANDLE h, F&& f) {
  return Guarded([&] {
    auto port = PortOf(h);
    return port ? f(*port) : FALSE;
  });
}

// One trace line for a call on a port: what was asked, and the outcome.
void TraceCall(HANDLE h, const char* call, const std::string& detail, BOOL ok) {
  // The failure text is read from GetLastError here, so a caller must trace before anything else
  // overwrites the last error.
  if (!TraceEnabled()) return;
  std::string line = Format("%s(%s)", call, Format("0x%X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(h))));
  if (!detail.empty()) line += " " + detail;
  line += ok ? " ok" : Format(" failed: %s", SysErrorMessage(GetLastError()));
  TraceLine(line);
}

// Turns an escape code into its name for the trace. Any value without a case prints as "?".
const char* EscapeName(DWORD func) {
  switch (func) {
    case SETXOFF: return "SETXOFF";
    case SETXON: return "SETXON";
    case SETRTS: return "SETRTS";
    case CLRRTS: return "CLRRTS";
    case SETDTR: return "SETDTR";
    case CLRDTR: return "CLRDTR";
    case SETBREAK: return "SETBREAK";
    case CLRBREAK: return "CLRBREAK";
    default: return "?";
  }
}

// Queries are traced only when they fail: a poll would otherwise flood the trace.
BOOL TraceFailure(HANDLE h, const char* call, BOOL ok) {
  if (!ok && TraceEnabled()) TraceCall(h, call, "", ok);
  return ok;
}

}  // namespace

// A port handle lies in [0x40000000, 0x80000000). For example, 0x40000003 is a port, while a
// descriptor such as 5 is not and goes to the host functions.
bool IsPortHandle(HANDLE h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  return v >= kPortHandleTag && v < 2 * kPortHandleTag;
}

// Only existing devices opened for reading and/or writing are accepted. The SECURITY_ATTRIBUTES
// and template arguments are ignored.
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD creation, DWORD flags,
                   HANDLE) {
  try {
    if (name == nullptr || *name == '\0' || creation != OPEN_EXISTING ||
        (access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
      SetLastError(kErrorInvalidArgument);
      return INVALID_HANDLE_VALUE;
    }
    // Serial devices are exclusive on Win32 and only synchronous I/O is offered here.
    if (shareMode != 0 || (flags & FILE_FLAG_OVERLAPPED) != 0) {
      SetLastError(kErrorInvalidArgument);
      return INVALID_HANDLE_VALUE;
    }
    // A registered virtual name takes precedence over a terminal device of the same name. On
    // failure, the opener's last error stays as the one the caller sees.
    std::shared_ptr<ISerialBackend> port =
        IsVirtualPortName(name) ? OpenVirtualPort(name) : OpenTerminalPort(name, access);
    if (!port) {
      // The failure is traced against INVALID_HANDLE_VALUE, since no handle exists yet.
      if (TraceEnabled()) TraceCall(INVALID_HANDLE_VALUE, "CreateFileA", EscapeBytes(name, strlen(name)), FALSE);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = PortTable::Instance().Add(std::move(port));
    if (TraceEnabled()) TraceCall(h, "CreateFileA", EscapeBytes(name, strlen(name)), TRUE);
    return h;
  } catch (...) {
    SetLastError(kErrorNoMemory);
    return INVALID_HANDLE_VALUE;
  }
}

// Port handles are closed through their backend. Any other value is given to the host's close,
// which decides whether it is valid.
BOOL CloseHandle(HANDLE h) {
  return Guarded([&] {
    if (auto port = PortTable::Instance().Take(h)) {
      port->Close();
      TraceCall(h, "CloseHandle", "", TRUE);
      return TRUE;
    }
    return CloseHostHandle(h);
  });
}

// Only synchronous reads are offered: a non-null OVERLAPPED fails, and so does a missing count
// pointer.
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  // The count is zeroed before the checks, so a caller sees 0 on every failure path.
  if (read) *read = 0;
  if ((buffer == nullptr && toRead > 0) || read == nullptr || overlapped != nullptr) return Fail(kErrorInvalidArgument);
  if (IsPortHandle(h)) {
    // A zero-byte read succeeds without calling the backend, so a null buffer is allowed for it.
    BOOL ok = OnPort(h, [&](ISerialBackend& p) { return toRead == 0 ? TRUE : p.Read(buffer, toRead, read); });
    // Empty successful reads are not traced, so a polling reader does not flood the trace.
    // Failures and reads that returned bytes are traced.
    if (TraceEnabled() && (!ok || *read > 0))
      TraceCall(h, "ReadFile", Format("%u of %u ", *read, toRead) + EscapeBytes(buffer, *read), ok);
    return ok;
  }
  // A handle outside the port range is read as a host handle.
  return ReadHostHandle(h, buffer, toRead, read);
}

// The same argument rules as ReadFile apply. However, a zero-byte write still reaches the backend.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  if ((buffer == nullptr && toWrite > 0) || written == nullptr || overlapped != nullptr)
    return Fail(kErrorInvalidArgument);
  if (IsPortHandle(h)) {
    BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.Write(buffer, toWrite, written); });
    // Every write is traced, with the full requested bytes even when fewer were written.
    if (TraceEnabled())
      TraceCall(h, "WriteFile", Format("%u of %u ", *written, toWrite) + EscapeBytes(buffer, toWrite), ok);
    return ok;
  }
  return Guarded([&] { return WriteHostHandle(h, buffer, toWrite, written); });
}

BOOL GetCommState(HANDLE h, DCB* dcb) {
  if (dcb == nullptr) return Fail(kErrorInvalidArgument);
  // A query that fails is traced. A successful query returns quietly.
  return TraceFailure(h, "GetCommState", OnPort(h, [&](ISerialBackend& p) { return p.GetState(dcb); }));
}

BOOL SetCommState(HANDLE h, DCB* dcb) {
  if (dcb == nullptr) return Fail(kErrorInvalidArgument);
  // The DCB is checked by ValidateDcb before the backend sees it. A rejected DCB fails without
  // changing the port.
  BOOL ok = OnPort(h, [&](ISerialBackend& p) { return ValidateDcb(*dcb) ? p.SetState(*dcb) : FALSE; });
  // The settings are traced as requested, whether or not they were applied.
  if (TraceEnabled())
    TraceCall(h, "SetCommState",
              Format("baud=%u data=%u parity=%u stop=%u flags=0x%04X", dcb->BaudRate, dcb->ByteSize, dcb->Parity,
                     dcb->StopBits, DcbFlags(*dcb)),
              ok);
  return ok;
}

BOOL GetCommProperties(HANDLE h, COMMPROP* prop) {
  if (prop == nullptr) return Fail(kErrorInvalidArgument);
  return TraceFailure(h, "GetCommProperties", OnPort(h, [&](ISerialBackend& p) { return p.GetProperties(prop); }));
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  if (timeouts == nullptr) return Fail(kErrorInvalidArgument);
  return TraceFailure(h, "GetCommTimeouts", OnPort(h, [&](ISerialBackend& p) { return p.GetTimeouts(timeouts); }));
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
  if (timeouts == nullptr) return Fail(kErrorInvalidArgument);
  BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.SetTimeouts(*timeouts); });
  if (TraceEnabled())
    TraceCall(h, "SetCommTimeouts",
              Format("interval=%u read=%u*n+%u write=%u*n+%u", timeouts->ReadIntervalTimeout,
                     timeouts->ReadTotalTimeoutMultiplier, timeouts->ReadTotalTimeoutConstant,
                     timeouts->WriteTotalTimeoutMultiplier, timeouts->WriteTotalTimeoutConstant),
              ok);
  return ok;
}

// Both outputs are optional. They are filled from local copies only on success, so a failing
// backend leaves the caller's values as they were. The call is traced only when it fails or
// reports errors.
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  return OnPort(h, [&](ISerialBackend& p) {
    DWORD e = 0;
    COMSTAT s{};
    BOOL ok = p.ClearError(&e, &s);
    if (ok && errors) *errors = e;
    if (ok && stat) *stat = s;
    if (TraceEnabled() && (!ok || e != 0)) TraceCall(h, "ClearCommError", Format("errors=0x%04X", e), ok);
    return ok;
  });
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
  constexpr DWORD all = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  // Any bit outside the four purge flags fails before the port is looked up. A value of 0 passes
  // to the backend.
  if ((flags & ~all) != 0) return Fail(kErrorInvalidArgument);
  BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.Purge(flags); });
  if (TraceEnabled()) TraceCall(h, "PurgeComm", Format("0x%X", flags), ok);
  return ok;
}

BOOL EscapeCommFunction(HANDLE h, DWORD func) {
  // Codes outside SETXOFF..CLRBREAK fail, and so does 7 inside that range, all before the handle
  // is checked.
  if (func < SETXOFF || func > CLRBREAK || func == 7) return Fail(kErrorInvalidArgument);
  BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.Escape(func); });
  if (TraceEnabled()) TraceCall(h, "EscapeCommFunction", EscapeName(func), ok);
  return ok;
}

BOOL SetCommBreak(HANDLE h) {
  // This is the same as EscapeCommFunction with SETBREAK or CLRBREAK, but traced under its own
  // name.
  BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.Escape(SETBREAK); });
  if (TraceEnabled()) TraceCall(h, "SetCommBreak", "", ok);
  return ok;
}

BOOL ClearCommBreak(HANDLE h) {
  BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.Escape(CLRBREAK); });
  if (TraceEnabled()) TraceCall(h, "ClearCommBreak", "", ok);
  return ok;
}

BOOL GetCommMask(HANDLE h, DWORD* mask) {
  if (mask == nullptr) return Fail(kErrorInvalidArgument);
  return TraceFailure(h, "GetCommMask", OnPort(h, [&](ISerialBackend& p) { return p.GetMask(mask); }));
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
  constexpr DWORD all = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
  // The mask may combine any of the listed events, including none (0). Any other bit fails with
  // kErrorInvalidArgument.
  if ((mask & ~all) != 0) return Fail(kErrorInvalidArgument);
  const BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.SetMask(mask); });
  if (TraceEnabled()) TraceCall(h, "SetCommMask", Format("0x%X", mask), ok);
  return ok;
}

BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* overlapped) {
  // The mask is zeroed first, so the trace below prints 0 when the backend wait fails.
  if (mask) *mask = 0;
  if (mask == nullptr || overlapped != nullptr) return Fail(kErrorInvalidArgument);
  const BOOL ok = OnPort(h, [&](ISerialBackend& p) { return p.WaitEvent(mask); });
  if (TraceEnabled()) TraceCall(h, "WaitCommEvent", Format("0x%X", *mask), ok);
  return ok;
}

BOOL GetCommModemStatus(HANDLE h, DWORD* status) {
  if (status == nullptr) return Fail(kErrorInvalidArgument);
  return TraceFailure(h, "GetCommModemStatus", OnPort(h, [&](ISerialBackend& p) { return p.GetModemStatus(status); }));
}

BOOL QueryInput(HANDLE port, DWORD* errors, DWORD* inQueue) {
  // Unlike ClearCommError, both outputs are required here.
  if (errors == nullptr || inQueue == nullptr) return Fail(kErrorInvalidArgument);
  return OnPort(port, [&](ISerialBackend& p) {
    DWORD e = 0, in = 0;
    const BOOL ok = p.InputStatus(&e, &in);
    // Both outputs are written together, and only on success.
    if (ok) *errors = e, *inQueue = in;
    if (TraceEnabled() && (!ok || e != 0)) TraceCall(port, "QueryInput", Format("errors=0x%04X", e), ok);
    return ok;
  });
}

BOOL WaitForInput(HANDLE port, DWORD milliseconds) {
  // Waits on the backend for up to the given time. Only a failure is traced, since this is called
  // in polling loops.
  return TraceFailure(port, "WaitForInput", OnPort(port, [&](ISerialBackend& p) { return p.WaitInput(milliseconds); }));
}

BOOL WakeInputWait(HANDLE port) {
  // Returns TRUE whenever the handle names a port. The backend's wake itself reports no result.
  return OnPort(port, [](ISerialBackend& p) {
    p.WakeInputWait();
    return TRUE;
  });
}

}  // namespace platform
