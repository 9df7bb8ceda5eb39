// The terminal backend through a real pseudo-terminal pair; the test plays the
// device on the master side.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "PtyBaud.h"
#include "platform/Clock.h"
#include "platform/WinSerial.h"

namespace {

// Each test gets a fresh pseudo-terminal pair. The slave path is opened as the host port through
// the platform CreateFileA, and the master fd plays the device. Tests that close h_ or master_
// themselves reset it to INVALID_HANDLE_VALUE or -1, so TearDown does not close it a second time.
class TerminalPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal; grantpt and
    // unlockpt must both succeed before the slave can be opened.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // ptsname returns a static buffer, so the name is copied into path_ for the tests that open
    // the slave again.
    path_ = ptsname(master_);
    h_ = Open(path_.c_str());
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) platform::CloseHandle(h_);
    if (master_ >= 0) close(master_);
  }
  // Share mode 0 and OPEN_EXISTING, as a serial client passes them; TheOpenIsExclusive relies on a
  // second call failing while h_ is open.
  static HANDLE Open(const char* name) {
    return platform::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  void SetTimeouts(COMMTIMEOUTS t) { ASSERT_TRUE(platform::SetCommTimeouts(h_, &t)); }
  // Reads from the master until `count` bytes came or a second passed.
  std::string MasterReads(size_t count) {
    std::string got;
    // The loop gives up after two seconds in all. Polling in 50 ms slices rechecks that deadline
    // even while nothing arrives.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      // A timeout or poll error just loops back to the deadline check, and read runs only after
      // poll reports data, so it does not block.
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void MasterWrites(const std::string& s) {
    ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Reads under whatever timeouts are in force and trims the buffer to the count ReadFile
  // reported. A failed read is recorded as a test failure but still returns what n holds.
  std::string HostReads(DWORD max) {
    std::string buf(max, '\0');
    DWORD n = 0;
    EXPECT_TRUE(platform::ReadFile(h_, buf.data(), max, &n, nullptr)) << GetLastError();
    buf.resize(n);
    return buf;
  }
  // cbInQue is the number of bytes waiting in the slave's input queue; the error bits in e are not
  // looked at.
  DWORD InQueue() {
    DWORD e = 0;
    COMSTAT s{};
    EXPECT_TRUE(platform::ClearCommError(h_, &e, &s));
    return s.cbInQue;
  }
  // The pty moves bytes to the slave asynchronously: wait until `n` are queued.
  bool WaitInQueue(DWORD n) {
    // Up to 1000 checks 2 ms apart, so at least two seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
      if (InQueue() >= n) return true;
      Sleep(2);
    }
    return false;
  }

  int master_ = -1;
  std::string path_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(TerminalPortTest, LineSettingsReachTheDeviceInRawMode) {
  DCB dcb{};
  ASSERT_TRUE(platform::GetCommState(h_, &dcb));
  dcb.BaudRate = 115200;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.Flags |= DCB_fOutxCtsFlow;  // alone it must not switch on CRTSCTS
  ASSERT_TRUE(platform::SetCommState(h_, &dcb)) << GetLastError();
  termios t{};
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  // A pseudo-terminal forces 8 data bits without parity; the rest shows.
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // CTS output flow alone leaves CRTSCTS clear; only RTS_CONTROL_HANDSHAKE, set below, turns it
  // on.
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  // Raw mode: no line editing, echo or signal characters, no CR/NL translation or software flow on
  // input, no output processing.
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON));
  EXPECT_FALSE(t.c_oflag & OPOST);
  // The rate is read through the master fd, not the port handle.
  EXPECT_EQ(TerminalOutputBaud(master_), 115200u);

  // Mark parity shows on Linux as CMSPAR together with PARODD. The RTS mode sits in bits 12 and 13
  // of Flags, hence the shift.
  dcb.Parity = MARKPARITY;
  dcb.Flags = (dcb.Flags & ~DCB_fRtsControl) | (RTS_CONTROL_HANDSHAKE << 12);
  dcb.Flags |= DCB_fOutX;
  ASSERT_TRUE(platform::SetCommState(h_, &dcb));
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_TRUE(t.c_cflag & CMSPAR);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_iflag & IXON);
  // GetCommState tells what the driver really runs, not what was asked for.
  DCB back{};
  ASSERT_TRUE(platform::GetCommState(h_, &back));
  // GetCommState reports 8 bits and no parity, as the pty forces, while two stop bits, the rate
  // and the RTS handshake are kept.
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.BaudRate, 115200u);
  EXPECT_EQ((back.Flags & DCB_fRtsControl) >> 12, RTS_CONTROL_HANDSHAKE);
}

// 250000 has no standard termios speed constant, so the exact rate must reach the terminal another
// way.
TEST_F(TerminalPortTest, ANonStandardBaudRateIsSetExactly) {
  DCB dcb{};
  ASSERT_TRUE(platform::GetCommState(h_, &dcb));
  dcb.BaudRate = 250000;
  ASSERT_TRUE(platform::SetCommState(h_, &dcb)) << GetLastError();
  EXPECT_EQ(TerminalOutputBaud(master_), 250000u);
  DCB back{};
  ASSERT_TRUE(platform::GetCommState(h_, &back));
  EXPECT_EQ(back.BaudRate, 250000u);
}

TEST_F(TerminalPortTest, BytesCrossBothWaysUnchanged) {
  std::string all;
  // All 256 byte values plus CR/LF sequences, which raw mode must pass untranslated in both
  // directions.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += "\r\n\r";
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(h_, all.data(), static_cast<DWORD>(all.size()), &written, nullptr));
  EXPECT_EQ(written, all.size());
  EXPECT_EQ(MasterReads(all.size()), all);

  MasterWrites(all);
  // The whole block must be queued first, because {MAXDWORD, 0, 0} makes ReadFile return at once
  // with whatever is queued.
  ASSERT_TRUE(WaitInQueue(static_cast<DWORD>(all.size())));
  SetTimeouts({MAXDWORD, 0, 0, 0, 0});
  EXPECT_EQ(HostReads(1000), all);
}

// A pty has no modem lines: each escape and break call succeeds without effect, and the modem
// status reports CTS alone as on.
TEST_F(TerminalPortTest, ModemLinesAndBreaksAreNoOpsWithoutModemLines) {
  for (DWORD f : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK})
    EXPECT_TRUE(platform::EscapeCommFunction(h_, f)) << f << " " << GetLastError();
  EXPECT_TRUE(platform::SetCommBreak(h_));
  EXPECT_TRUE(platform::ClearCommBreak(h_));
  DWORD status = 0;
  ASSERT_TRUE(platform::GetCommModemStatus(h_, &status));
  EXPECT_EQ(status, MS_CTS_ON);
  // errors starts at 1, so the check proves ClearCommError wrote 0.
  DWORD errors = 1;
  COMSTAT stat{};
  ASSERT_TRUE(platform::ClearCommError(h_, &errors, &stat));
  EXPECT_EQ(errors, 0u);  // no counters, no line errors
}

TEST_F(TerminalPortTest, CtsFlowWritesGoThroughBecauseCtsReadsAsserted) {
  DCB dcb{};
  ASSERT_TRUE(platform::GetCommState(h_, &dcb));
  dcb.Flags |= DCB_fOutxCtsFlow;
  ASSERT_TRUE(platform::SetCommState(h_, &dcb));
  // Write constant of 500 ms and no multiplier: far longer than four bytes need, so only a stall
  // on CTS could cut the write short.
  SetTimeouts({0, 0, 0, 0, 500});
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(h_, "?\rH\r", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(MasterReads(4), "?\rH\r");
}

// The driver takes part of the buffer before it stalls: that part is reported.
TEST_F(TerminalPortTest, AWriteTimeOutReturnsWhatWasWritten) {
  // With nobody reading the master, the pty buffer fills and the write ends at the 100 ms
  // deadline, still succeeding with a partial count.
  SetTimeouts({0, 0, 0, 0, 100});
  std::string big(1 << 20, 'x');  // far more than the pty buffers while nobody reads
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(h_, big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
}

TEST_F(TerminalPortTest, TheOpenIsExclusive) {
  // Cleared first, so the code checked is the one the failed open set; error codes here are errno
  // values passed through as DWORD.
  SetLastError(0);
  EXPECT_EQ(Open(path_.c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
  // After the close the same path opens again, so the exclusion lasts only as long as the handle.
  ASSERT_TRUE(platform::CloseHandle(h_));
  h_ = Open(path_.c_str());
  EXPECT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(TerminalPortTest, APathThatIsNoTerminalIsRefused) {
  SetLastError(0);
  EXPECT_EQ(Open("/dev/no-such-serial-device"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  // /dev/null exists but is not a terminal, so it fails with ENOTTY rather than ENOENT.
  EXPECT_EQ(Open("/dev/null"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTTY));
}

TEST_F(TerminalPortTest, QueueCountsPurgeAndTheInputEvent) {
  MasterWrites("12345");
  ASSERT_TRUE(WaitInQueue(5));
  EXPECT_EQ(InQueue(), 5u);
  ASSERT_TRUE(platform::PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR));
  EXPECT_EQ(InQueue(), 0u);

  // The mask is set before the device thread writes 20 ms later, so WaitCommEvent is woken by the
  // arrival.
  ASSERT_TRUE(platform::SetCommMask(h_, EV_RXCHAR));
  std::thread device([&] {
    Sleep(20);
    MasterWrites("!");
  });
  DWORD ev = 0;
  ASSERT_TRUE(platform::WaitCommEvent(h_, &ev, nullptr));
  device.join();
  EXPECT_EQ(ev, EV_RXCHAR);
}

TEST_F(TerminalPortTest, ClosingFromAnotherThreadEndsBlockedCalls) {
  // All-zero timeouts make the read wait for its full 8 bytes, which never come, and a pty's CTS
  // never changes, so both threads stay blocked until the close.
  SetTimeouts({0, 0, 0, 0, 0});
  ASSERT_TRUE(platform::SetCommMask(h_, EV_CTS));
  std::atomic<BOOL> readOk{TRUE}, waitOk{TRUE};
  std::atomic<DWORD> readError{0};
  std::thread reader([&] {
    char buf[8];
    DWORD n = 0;
    readOk = platform::ReadFile(h_, buf, sizeof buf, &n, nullptr);
    readError = GetLastError();
  });
  std::thread waiter([&] {
    DWORD ev = 0;
    waitOk = platform::WaitCommEvent(h_, &ev, nullptr);
  });
  // 40 ms lets both threads enter their blocking calls before the handle is closed under them.
  Sleep(40);
  ASSERT_TRUE(platform::CloseHandle(h_));
  reader.join();
  waiter.join();
  h_ = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(readOk.load());
  // The read fails with EBADF; only the success flag of the wait is checked.
  EXPECT_EQ(readError.load(), static_cast<DWORD>(EBADF));
  EXPECT_FALSE(waitOk.load());
}

TEST_F(TerminalPortTest, AGoneDeviceIsARealError) {
  // Closing the master hangs up the slave; master_ is set to -1 so TearDown does not close it
  // again.
  close(master_);
  master_ = -1;
  // The 200 ms total bounds the read if it did wait; it must fail with EIO instead of ending as a
  // timeout with zero bytes.
  SetTimeouts({0, 0, 200, 0, 0});
  char c;
  DWORD n = 0;
  EXPECT_FALSE(platform::ReadFile(h_, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
}

}  // namespace
