// Virtual ports through the Win32 serial functions, against small scripted far
// ends: naming and exclusivity, the UART model, time-outs, events, teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/VirtualPort.h"
#include "platform/WinSerial.h"

namespace {

using platform::IVirtualDevice;
using platform::IVirtualLine;
using platform::LineSettings;
using platform::Micros;

// What the far end saw; shared with the test because the port owns the device.
struct Seen {
  // Every byte the host wrote, in arrival order.
  std::vector<BYTE> received;
  // One entry per settings announcement; unchanged settings add none.
  std::vector<LineSettings> settings;
  // One pair per OnModemLines call.
  std::vector<std::pair<bool, bool>> lines;  // dtr, rts
  std::vector<bool> breaks;
  // Counts Advance calls; the quiet-line test uses it to show a waiter is not polling the device.
  int advances = 0;
  bool quiet = false;      // the device has nothing due until the host acts
  bool answerDtr = false;  // ... and then sends "D" when DTR rises
  // The port owns the device, so only these flags, in the shared Seen, outlive it to show OnClose
  // and the destructor ran.
  bool closed = false;
  bool destroyed = false;
  // Set by Attach during the open; Open asserts it is no longer null.
  IVirtualLine* line = nullptr;
};

// Echoes every byte it receives, framed at `framing`.
class EchoDevice : public IVirtualDevice {
 public:
  // Seen is shared, so the test can still read it after the port destroys the device.
  EchoDevice(std::shared_ptr<Seen> seen, LineSettings framing) : seen_(std::move(seen)), framing_(framing) {}
  ~EchoDevice() override { seen_->destroyed = true; }
  void Attach(IVirtualLine& line) override { seen_->line = &line; }
  // Records the bytes, then echoes them framed at framing_ and stamped with the same time at which
  // they arrived.
  void OnReceive(const BYTE* data, size_t count, Micros at) override {
    seen_->received.insert(seen_->received.end(), data, data + count);
    if (echo) seen_->line->Send(data, count, framing_, at);
  }
  void OnHostSettings(const LineSettings& s, Micros) override { seen_->settings.push_back(s); }
  void OnHostBreak(bool on, Micros) override { seen_->breaks.push_back(on); }
  // Counts the call and sends a pending DTR reply "D" once, clearing the flag before sending.
  void Advance(Micros at) override {
    ++seen_->advances;
    if (!dtrReply_) return;
    dtrReply_ = false;
    const BYTE d = 'D';
    seen_->line->Send(&d, 1, framing_, at);
  }
  // Quiet devices say nothing is due until the host acts; raising DTR makes one answer.
  Micros NextDue(Micros now) const override { return seen_->quiet && !dtrReply_ ? platform::kNoTimeDue : now; }
  // Records every change and arms the reply only while DTR is high and answerDtr is set.
  void OnModemLines(bool dtr, bool rts, Micros) override {
    seen_->lines.emplace_back(dtr, rts);
    if (dtr && seen_->answerDtr) dtrReply_ = true;
  }
  void OnClose() override { seen_->closed = true; }
  bool echo = true;

 private:
  std::shared_ptr<Seen> seen_;
  LineSettings framing_;
  // Set by OnModemLines and cleared by Advance; while set, NextDue reports now even for a quiet
  // device.
  bool dtrReply_ = false;
};

// TearDown closes the handle and unregisters TESTSIM, so each test registers the name afresh.
class VirtualPortTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) platform::CloseHandle(h_);
    platform::UnregisterVirtualPort("TESTSIM");
  }
  // Registers TESTSIM with an echo device framed at `framing` and opens it.
  void Open(platform::VirtualPortOptions options = {4096, false},
            LineSettings framing = LineSettings{}) {
    // A fresh Seen per open. The factory captures a copy of the pointer and the framing, so any
    // device it makes shares this Seen.
    seen_ = std::make_shared<Seen>();
    auto seen = seen_;
    // Registered as "TestSim", opened as "testsim" and unregistered as "TESTSIM": the names only
    // match because case is ignored.
    ASSERT_TRUE(platform::RegisterVirtualPort(
        "TestSim", [seen, framing] { return std::make_unique<EchoDevice>(seen, framing); }, options));
    h_ = platform::CreateFileA("testsim", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    ASSERT_NE(seen_->line, nullptr);
  }
  // Sets only the read timeouts; the two write fields stay 0, which means no write limit.
  void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
    ASSERT_TRUE(platform::SetCommTimeouts(h_, &t));
  }
  void DeviceSends(const std::string& text, LineSettings framing = LineSettings{}) {
    // The line's recursive mutex is held around Send, and the bytes are stamped with the line's
    // own clock.
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    seen_->line->Send(reinterpret_cast<const BYTE*>(text.data()), text.size(), framing, seen_->line->Now());
  }
  std::string ReadAll(DWORD max = 256) {
    std::string buf(max, '\0');
    DWORD n = 0;
    EXPECT_TRUE(platform::ReadFile(h_, buf.data(), max, &n, nullptr));
    buf.resize(n);
    return buf;
  }
  // ClearCommError returns and clears the pending error bits, so a second call shows whether an
  // error is reported only once.
  DWORD Errors(COMSTAT* stat = nullptr) {
    DWORD e = 0;
    COMSTAT s{};
    EXPECT_TRUE(platform::ClearCommError(h_, &e, &s));
    if (stat) *stat = s;
    return e;
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::shared_ptr<Seen> seen_;
};

TEST_F(VirtualPortTest, NamesAreCaseInsensitiveExclusiveAndNeverComNames) {
  // Names that look like COM ports are refused, even a malformed one like com3x.
  EXPECT_FALSE(platform::RegisterVirtualPort("COM7", [] { return std::unique_ptr<IVirtualDevice>(); }));
  EXPECT_FALSE(platform::RegisterVirtualPort("com3x", [] { return std::unique_ptr<IVirtualDevice>(); }));
  Open();
  EXPECT_TRUE(platform::IsVirtualPortName("TESTSIM"));
  // Virtual handles start at 0x40000000; 0x40FFFFFF is used later as a value in that range with no
  // port behind it.
  EXPECT_GE(reinterpret_cast<std::uintptr_t>(h_), 0x40000000u);

  SetLastError(0);
  HANDLE second = platform::CreateFileA("TESTSIM", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), platform::kErrorBusy);

  // Closing runs OnClose and destroys the device, which frees the name for the open below.
  ASSERT_TRUE(platform::CloseHandle(h_));
  EXPECT_TRUE(seen_->closed);
  EXPECT_TRUE(seen_->destroyed);
  DCB dcb{};
  // h_ still holds the closed value here.
  EXPECT_FALSE(platform::GetCommState(h_, &dcb));  // stale handle
  EXPECT_EQ(GetLastError(), platform::kErrorBadHandle);
  h_ = platform::CreateFileA("TESTSIM", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h_, INVALID_HANDLE_VALUE);
}

TEST_F(VirtualPortTest, UnknownNameAndBadArgumentsFail) {
  SetLastError(0);
  EXPECT_EQ(platform::CreateFileA("NOSUCHSIM", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_NE(GetLastError(), 0u);
  Open();
  EXPECT_FALSE(platform::GetCommState(h_, nullptr));
  EXPECT_EQ(GetLastError(), platform::kErrorInvalidArgument);
  DCB dcb{};
  ASSERT_TRUE(platform::GetCommState(h_, &dcb));
  // A byte size of 9 and a rate of 0 are each rejected.
  dcb.ByteSize = 9;
  EXPECT_FALSE(platform::SetCommState(h_, &dcb));
  dcb.ByteSize = 8;
  dcb.BaudRate = 0;
  EXPECT_FALSE(platform::SetCommState(h_, &dcb));
  EXPECT_FALSE(platform::GetCommState(reinterpret_cast<HANDLE>(0x40FFFFFF), &dcb));
  EXPECT_EQ(GetLastError(), platform::kErrorBadHandle);
}

TEST_F(VirtualPortTest, BytesCrossBothWaysUnchanged) {
  Open();
  // {MAXDWORD, 0, 0} returns whatever is queued at once. The echo is already queued by the time
  // WriteFile returns, as received is.
  SetTimeouts(MAXDWORD, 0, 0);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(h_, all.data(), static_cast<DWORD>(all.size()), &written, nullptr));
  EXPECT_EQ(written, all.size());
  EXPECT_EQ(std::string(seen_->received.begin(), seen_->received.end()), all);
  EXPECT_EQ(ReadAll(), all);
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(VirtualPortTest, BytesTakeTheirLineTimeWhenTimingIsReal) {
  // At 50 baud a 10-bit frame (start, 8 data, stop) takes 200 ms.
  LineSettings slow{50, 8, NOPARITY, ONESTOPBIT};  // 200 ms per character
  // The true option turns on real line timing; the host is set to 50 baud below so both ends frame
  // alike.
  Open({4096, true}, slow);
  DCB dcb{};
  ASSERT_TRUE(platform::GetCommState(h_, &dcb));
  dcb.BaudRate = 50;
  ASSERT_TRUE(platform::SetCommState(h_, &dcb));
  SetTimeouts(MAXDWORD, 0, 0);
  DeviceSends("ab", slow);
  // The first byte needs 200 ms on the wire, so an immediate read finds nothing.
  EXPECT_EQ(ReadAll(), "");  // still on the wire
  SetTimeouts(0, 0, 5000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadAll(2), "ab");
  // Two characters take 400 ms from the send; 350 ms leaves slack for the time already spent since
  // then.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

// The line knows when each byte arrived, also before the read began: bytes
// older than the interval end an interval-only read at once, where counting
// from the read's start would hold them a whole interval.
TEST_F(VirtualPortTest, BytesOlderThanTheIntervalEndAnIntervalReadAtOnce) {
  Open();
  DeviceSends("old");
  Sleep(1100);
  // After 1.1 s of quiet, an interval of 1000 ms counted from the last arrival has already passed,
  // so the read must return at once.
  SetTimeouts(1000, 0, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadAll(10), "old");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(VirtualPortTest, AFullInputQueueLosesBytesAndReportsOverrun) {
  // An input queue of 16 bytes: of the 20 sent, the last four are lost.
  Open({16, false});
  DeviceSends("0123456789abcdefGHIJ");
  COMSTAT stat{};
  EXPECT_EQ(Errors(&stat), CE_RXOVER);
  EXPECT_EQ(stat.cbInQue, 16u);
  SetTimeouts(MAXDWORD, 0, 0);
  EXPECT_EQ(ReadAll(), "0123456789abcdef");
  EXPECT_EQ(Errors(), 0u);  // reported once
}

TEST_F(VirtualPortTest, MismatchedFramingArrivesGarbledWithFramingErrors) {
  Open();
  SetTimeouts(MAXDWORD, 0, 0);
  // LineSettings{} matches the host's initial framing, as the last send below shows; this framing
  // does not.
  DeviceSends("A", LineSettings{9600, 8, NOPARITY, ONESTOPBIT});
  std::string got = ReadAll();
  ASSERT_EQ(got.size(), 1u);
  // The garbled byte is still delivered, with CE_FRAME pending.
  EXPECT_NE(got[0], 'A');
  EXPECT_EQ(Errors(), CE_FRAME);
  DeviceSends("A", LineSettings{115200, 8, EVENPARITY, ONESTOPBIT});
  ReadAll();
  EXPECT_EQ(Errors(), CE_FRAME);
  DeviceSends("A");
  EXPECT_EQ(ReadAll(), "A");
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(VirtualPortTest, DeviceBreakShowsOncePerBreakAsErrorAndEvent) {
  Open();
  // The break is raised from the device side of the line, under its mutex.
  ASSERT_TRUE(platform::SetCommMask(h_, EV_BREAK | EV_RXCHAR));
  {
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    seen_->line->SetBreak(true, seen_->line->Now());
  }
  DWORD ev = 0;
  ASSERT_TRUE(platform::WaitCommEvent(h_, &ev, nullptr));
  EXPECT_EQ(ev, EV_BREAK);
  EXPECT_EQ(Errors(), CE_BREAK);
  EXPECT_EQ(Errors(), 0u);
  {
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    seen_->line->SetBreak(true, seen_->line->Now());  // still the same break
    seen_->line->SetBreak(false, seen_->line->Now());
    seen_->line->SetBreak(true, seen_->line->Now());  // a new one
  }
  // Repeating true while the break is on adds nothing; only the off-then-on edge makes a second
  // report.
  EXPECT_EQ(Errors(), CE_BREAK);
}

TEST_F(VirtualPortTest, InjectedErrorsAreReportedByTheNextQuery) {
  Open();
  {
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    // Injected bits reach the next ClearCommError unchanged and are cleared by it.
    seen_->line->InjectErrors(CE_OVERRUN | CE_RXPARITY);
  }
  EXPECT_EQ(Errors(), CE_OVERRUN | CE_RXPARITY);
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(VirtualPortTest, TheDeviceSeesSettingsModemLinesAndBreaks) {
  Open();
  DCB dcb{};
  ASSERT_TRUE(platform::GetCommState(h_, &dcb));
  dcb.BaudRate = 9600;
  dcb.Parity = ODDPARITY;
  dcb.ByteSize = 7;
  // DTR_CONTROL_ENABLE goes in bits 4 and 5 of the flags, raising DTR together with the new
  // settings.
  platform::SetDcbFlags(dcb, (platform::DcbFlags(dcb) & ~DCB_fDtrControl) | (DTR_CONTROL_ENABLE << 4));
  ASSERT_TRUE(platform::SetCommState(h_, &dcb));
  ASSERT_EQ(seen_->settings.size(), 1u);
  // Stop bits were not changed, so the default one stop bit is announced.
  EXPECT_EQ(seen_->settings[0], (LineSettings{9600, 7, ODDPARITY, ONESTOPBIT}));
  EXPECT_EQ(seen_->line->HostSettings(), seen_->settings[0]);
  ASSERT_EQ(seen_->lines.size(), 1u);  // the device hears of a change once
  // The same DCB again must announce neither settings nor lines.
  ASSERT_TRUE(platform::SetCommState(h_, &dcb));
  EXPECT_EQ(seen_->lines.size(), 1u);
  EXPECT_EQ(seen_->settings.size(), 1u);  // unchanged settings are not announced

  ASSERT_TRUE(platform::EscapeCommFunction(h_, SETRTS));
  ASSERT_TRUE(platform::EscapeCommFunction(h_, CLRDTR));
  // After SETRTS then CLRDTR the last pair is DTR low, RTS high.
  EXPECT_EQ(seen_->lines.back(), std::make_pair(false, true));
  EXPECT_TRUE(seen_->line->HostRts());
  EXPECT_FALSE(seen_->line->HostDtr());

  ASSERT_TRUE(platform::SetCommBreak(h_));
  ASSERT_TRUE(platform::ClearCommBreak(h_));
  EXPECT_EQ(seen_->breaks, (std::vector<bool>{true, false}));
  // 77 is not a known escape code, so the call fails.
  EXPECT_FALSE(platform::EscapeCommFunction(h_, 77));
}

TEST_F(VirtualPortTest, CtsAndDsrComeFromTheDevice) {
  Open();
  DWORD status = 0;
  ASSERT_TRUE(platform::GetCommModemStatus(h_, &status));
  // Before the device acts only CTS is on; DSR starts off.
  EXPECT_EQ(status, MS_CTS_ON);
  ASSERT_TRUE(platform::SetCommMask(h_, EV_CTS | EV_DSR));
  // The 20 ms delay lets WaitCommEvent start waiting before DSR rises.
  std::thread device([&] {
    Sleep(20);
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    seen_->line->SetDsr(true);
  });
  DWORD ev = 0;
  ASSERT_TRUE(platform::WaitCommEvent(h_, &ev, nullptr));
  device.join();
  EXPECT_EQ(ev, EV_DSR);
  ASSERT_TRUE(platform::GetCommModemStatus(h_, &status));
  EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);
}

TEST_F(VirtualPortTest, PurgeDropsQueuedInput) {
  Open();
  DeviceSends("stale");
  ASSERT_TRUE(platform::PurgeComm(h_, PURGE_RXCLEAR | PURGE_RXABORT));
  COMSTAT stat{};
  Errors(&stat);
  EXPECT_EQ(stat.cbInQue, 0u);
  // 0x100 is no purge flag, so the call is refused.
  EXPECT_FALSE(platform::PurgeComm(h_, 0x100));
}

TEST_F(VirtualPortTest, WaitCommEventNeedsAMaskAndEndsWhenTheMaskChanges) {
  Open();
  DWORD ev = 1;
  // Without a mask there is nothing to wait for, so the call fails at once.
  EXPECT_FALSE(platform::WaitCommEvent(h_, &ev, nullptr));
  EXPECT_EQ(GetLastError(), platform::kErrorInvalidArgument);
  ASSERT_TRUE(platform::SetCommMask(h_, EV_RING));
  std::thread other([&] {
    Sleep(20);
    // Changing the mask from another thread ends the pending wait.
    platform::SetCommMask(h_, EV_RING | EV_CTS);
  });
  ev = 1;
  EXPECT_TRUE(platform::WaitCommEvent(h_, &ev, nullptr));
  other.join();
  // A wait ended by a mask change succeeds but reports no event.
  EXPECT_EQ(ev, 0u);
  DWORD mask = 0;
  ASSERT_TRUE(platform::GetCommMask(h_, &mask));
  EXPECT_EQ(mask, EV_RING | EV_CTS);
}

TEST_F(VirtualPortTest, EventsBetweenWaitsAreKeptWhenTheMaskOnlyGrows) {
  Open();
  ASSERT_TRUE(platform::SetCommMask(h_, EV_RXCHAR));
  // EV_RXCHAR fires before the mask grows; since the new mask keeps that bit, the event is still
  // pending for the wait below.
  DeviceSends("x");
  ASSERT_TRUE(platform::SetCommMask(h_, EV_RXCHAR | EV_BREAK));
  DWORD ev = 0;
  ASSERT_TRUE(platform::WaitCommEvent(h_, &ev, nullptr));
  EXPECT_EQ(ev, EV_RXCHAR);
}

TEST_F(VirtualPortTest, AnUnpluggedPortFailsEveryCallWithIo) {
  Open();
  {
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    // After Disconnect every call fails with kErrorDeviceFailed except CloseHandle, which still
    // succeeds and runs OnClose.
    seen_->line->Disconnect();
  }
  DWORD n = 0;
  char c;
  EXPECT_FALSE(platform::ReadFile(h_, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), platform::kErrorDeviceFailed);
  EXPECT_FALSE(platform::WriteFile(h_, "x", 1, &n, nullptr));
  DWORD e = 0;
  EXPECT_FALSE(platform::ClearCommError(h_, &e, nullptr));
  EXPECT_EQ(GetLastError(), platform::kErrorDeviceFailed);
  EXPECT_TRUE(platform::CloseHandle(h_));
  EXPECT_TRUE(seen_->closed);
  h_ = INVALID_HANDLE_VALUE;
}

TEST_F(VirtualPortTest, ClosingFromAnotherThreadEndsABlockedRead) {
  Open();
  SetTimeouts(0, 0, 0);  // no time-outs: blocks until the buffer is full
  std::atomic<BOOL> result{TRUE};
  std::atomic<DWORD> error{0};
  std::thread reader([&] {
    char buf[4];
    DWORD n = 0;
    result = platform::ReadFile(h_, buf, sizeof buf, &n, nullptr);
    error = GetLastError();
  });
  // 30 ms lets the reader block before the handle is closed under it.
  Sleep(30);
  ASSERT_TRUE(platform::CloseHandle(h_));
  reader.join();
  h_ = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(result.load());
  EXPECT_EQ(error.load(), platform::kErrorBadHandle);
}

// A waiter on a line where nothing is due sleeps until the host acts, and
// wakes for what that makes the device send, however long it offered to wait.
TEST_F(VirtualPortTest, AWaiterSleepsThroughAQuietLineAndWakesWhenTheHostActs) {
  Open();
  SetTimeouts(MAXDWORD, 0, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    // Set under the line mutex because the port's threads call into the device, which reads Seen.
    seen_->quiet = true;
    seen_->answerDtr = true;
    seen_->advances = 0;
  }
  const auto start = std::chrono::steady_clock::now();
  // The wait ends with success after at least 250 ms even though nothing arrives.
  ASSERT_TRUE(platform::WaitForInput(h_, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  {
    std::lock_guard<std::recursive_mutex> lock(seen_->line->Mutex());
    // With NextDue reporting kNoTimeDue the device is advanced only a few times in 300 ms.
    EXPECT_LT(seen_->advances, 10);  // looking every few milliseconds would be 40 or more
  }

  // Each kind of host action wakes a waiter that offered to wait a minute.
  const auto wakesFor = [this](const std::function<void()>& act, const std::string& expected) {
    // Runs a waiter offering 60 s, performs the action, then watches up to 10 s for the waiter to
    // wake.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
      platform::WaitForInput(h_, 60000);
      woke = true;
    });
    Sleep(50);  // the waiter is asleep by now, or wakes at once: either way it must wake
    act();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!woke && std::chrono::steady_clock::now() < deadline) Sleep(5);
    // If it never woke, closing the handle ends the wait so join cannot hang; the ASSERT then
    // fails the test.
    const bool done = woke;
    if (!done) {
      platform::CloseHandle(h_);  // ends the wait
      h_ = INVALID_HANDLE_VALUE;
    }
    waiter.join();
    ASSERT_TRUE(done);
    // Whatever the action made the device send must be readable afterwards.
    EXPECT_EQ(ReadAll(), expected);
  };
  // A host write wakes the waiter through the echo.
  wakesFor([this] {
    DWORD written = 0;
    platform::WriteFile(h_, "e", 1, &written, nullptr);
  }, "e");
  // Raising DTR arms the quiet device's reply, which is sent when it is next advanced.
  wakesFor([this] { platform::EscapeCommFunction(h_, SETDTR); }, "D");
}

TEST_F(VirtualPortTest, AFactoryWithoutADeviceFailsTheOpenAndFreesTheName) {
  // The factory returns no device, so each open fails.
  ASSERT_TRUE(platform::RegisterVirtualPort("TESTSIM", [] { return std::unique_ptr<IVirtualDevice>(); }));
  EXPECT_EQ(platform::CreateFileA("TESTSIM", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::CreateFileA("TESTSIM", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The second failure is not kErrorBusy: the failed open did not keep the name reserved.
  EXPECT_NE(GetLastError(), platform::kErrorBusy);
}

}  // namespace
