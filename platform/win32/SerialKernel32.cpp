// The serial devices of the Windows build: kernel32's comm functions on a
// handle of the system's own, behind the same seam as the virtual ports. The
// driver applies the Win32 rules itself, so each call is the system's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/SerialBackend.h"
#include "platform/SerialRules.h"
#include "platform/VirtualPort.h"

namespace platform {

namespace {

// How often a wait for input asks the driver, until overlapped waits replace
// the polling (the handle is opened for synchronous reads).
constexpr DWORD kInputPollMs = 2;

class Kernel32Port : public ISerialBackend {
 public:
  explicit Kernel32Port(HANDLE h) : h_(h) {}
  ~Kernel32Port() override { Close(); }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    return Call([&] { return ::ReadFile(h_, buffer, toRead, read, nullptr); });
  }
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    return Call([&] { return ::WriteFile(h_, buffer, toWrite, written, nullptr); });
  }
  BOOL GetState(DCB* dcb) override {
    dcb->DCBlength = sizeof(DCB);
    return Call([&] { return ::GetCommState(h_, dcb); });
  }
  BOOL SetState(const DCB& dcb) override {
    DCB copy = dcb;
    copy.DCBlength = sizeof(DCB);
    return Call([&] { return ::SetCommState(h_, &copy); });
  }
  BOOL GetProperties(COMMPROP* prop) override { return Call([&] { return ::GetCommProperties(h_, prop); }); }
  BOOL GetTimeouts(COMMTIMEOUTS* timeouts) override { return Call([&] { return ::GetCommTimeouts(h_, timeouts); }); }
  BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) override {
    COMMTIMEOUTS copy = timeouts;
    return Call([&] { return ::SetCommTimeouts(h_, &copy); });
  }
  // Errors a wait for input read (and so cleared in the driver) are reported here.
  BOOL ClearError(DWORD* errors, COMSTAT* stat) override {
    DWORD e = 0;
    const BOOL ok = Call([&] { return ::ClearCommError(h_, &e, stat); });
    if (ok) *errors = e | pendingErrors_.exchange(0);
    return ok;
  }
  BOOL Purge(DWORD flags) override { return Call([&] { return ::PurgeComm(h_, flags); }); }
  BOOL Escape(DWORD func) override { return Call([&] { return ::EscapeCommFunction(h_, func); }); }
  BOOL GetMask(DWORD* mask) override { return Call([&] { return ::GetCommMask(h_, mask); }); }
  BOOL SetMask(DWORD mask) override { return Call([&] { return ::SetCommMask(h_, mask); }); }
  BOOL WaitEvent(DWORD* mask) override { return Call([&] { return ::WaitCommEvent(h_, mask, nullptr); }); }
  BOOL GetModemStatus(DWORD* status) override { return Call([&] { return ::GetCommModemStatus(h_, status); }); }

  BOOL WaitInput(DWORD milliseconds) override {
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    std::unique_lock<std::mutex> lock(waitMutex_);
    for (;;) {
      if (woken_) {
        woken_ = false;
        return TRUE;
      }
      DWORD errors = 0;
      COMSTAT stat{};
      if (!Call([&] { return ::ClearCommError(h_, &errors, &stat); })) return FALSE;
      pendingErrors_ |= errors;
      if (stat.cbInQue > 0 || errors != 0) return TRUE;
      const ULONGLONG now = ::GetTickCount64();
      if (now >= end) return TRUE;
      wake_.wait_for(lock, std::chrono::milliseconds(std::min<ULONGLONG>(kInputPollMs, end - now)));
    }
  }
  void WakeInputWait() override {
    {
      std::lock_guard<std::mutex> lock(waitMutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }
  void Close() override {
    if (closing_.exchange(true)) return;
    // Ends reads and writes under way on other threads; then waits for them to
    // leave before the handle goes, so that none reaches a handle reused meanwhile.
    ::PurgeComm(h_, PURGE_RXABORT | PURGE_TXABORT);
    WakeInputWait();
    std::unique_lock<std::shared_mutex> lock(useLock_);
    ::CloseHandle(h_);
  }

 private:
  // Every call on the handle: shared with other calls, never with Close.
  template <typename F>
  BOOL Call(F&& f) {
    std::shared_lock<std::shared_mutex> lock(useLock_);
    if (closing_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return f();
  }

  const HANDLE h_;
  std::shared_mutex useLock_;
  std::atomic<bool> closing_{false};
  std::atomic<DWORD> pendingErrors_{0};
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace

std::shared_ptr<ISerialBackend> OpenTerminalPort(const std::string& name, DWORD access) {
  // COM10 and above are reachable only through the device namespace; COM1 to COM9 either way.
  const PortName parsed = ParsePortName(name);
  const std::string path = parsed.com > 0 ? "\\\\.\\COM" + std::to_string(parsed.com) : name;
  HANDLE h = ::CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;  // the system's last error stands
  return std::make_shared<Kernel32Port>(h);
}

std::string PortOpenAdvice(const std::string& name, DWORD error) {
  if (IsVirtualPortName(name)) return std::string();
  if (error == ERROR_ACCESS_DENIED) return "Another program holds " + name + "; close it and try again.";
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    if (ParsePortName(name).com < 0 && name.find_first_of("\\/:") == std::string::npos)
      return "'" + name + "' is neither a virtual sampler (SIM, SIM-...) nor a COM name nor a device path.";
    return "No port " + name + ": is the device plugged in? The Device Manager lists the COM ports.";
  }
  return std::string();
}

}  // namespace platform
