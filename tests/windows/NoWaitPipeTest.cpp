// Channel outputs on Windows: a pipe whose reader stalls must not stall the
// writer, the host's pipe gets its own mode back, and a reader that went away
// shows as a broken pipe.
#include <gtest/gtest.h>

#include <vector>

#include "platform/WinSerial.h"

namespace {

struct HostPipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  HostPipe() { EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 4096)); }
  ~HostPipe() {
    if (read) ::CloseHandle(read);
    if (write) ::CloseHandle(write);
  }
  DWORD Mode() const {
    DWORD mode = 0;
    EXPECT_TRUE(::GetNamedPipeHandleStateA(write, &mode, nullptr, nullptr, nullptr, nullptr, 0));
    return mode;
  }
};

TEST(NoWaitPipe, AFullPipeTakesWhatFitsAndTheHostsModeComesBack) {
  HostPipe pipe;
  ASSERT_EQ(pipe.Mode() & PIPE_NOWAIT, 0u);
  const platform::NoWaitHandle out = platform::BeginNoWaitOutput(pipe.write);
  EXPECT_TRUE(out.own);
  // Far more than the pipe holds, with nobody reading: a blocking write would never return.
  const std::vector<BYTE> data(1 << 20, 0x5A);
  DWORD total = 0;
  for (int i = 0; i < 4; ++i) {
    DWORD written = 0;
    ASSERT_TRUE(platform::WriteFileNoWait(out.handle, data.data() + total, static_cast<DWORD>(data.size()) - total,
                                          &written, out.pollFirst))
        << GetLastError();
    total += written;
  }
  EXPECT_LT(total, data.size());
  // What was taken arrives whole.
  std::vector<BYTE> got(total);
  DWORD read = 0, at = 0;
  while (at < total && ::ReadFile(pipe.read, got.data() + at, total - at, &read, nullptr) && read > 0) at += read;
  EXPECT_EQ(at, total);
  EXPECT_EQ(got, std::vector<BYTE>(data.begin(), data.begin() + total));
  platform::EndNoWaitOutput(out);
  EXPECT_EQ(pipe.Mode() & PIPE_NOWAIT, 0u);
}

TEST(NoWaitPipe, AReaderThatWentAwayIsABrokenPipe) {
  HostPipe pipe;
  const platform::NoWaitHandle out = platform::BeginNoWaitOutput(pipe.write);
  ::CloseHandle(pipe.read);
  pipe.read = nullptr;
  DWORD written = 0;
  const BYTE byte = 1;
  EXPECT_FALSE(platform::WriteFileNoWait(out.handle, &byte, 1, &written, out.pollFirst));
  EXPECT_TRUE(platform::IsBrokenPipeError(GetLastError())) << GetLastError();
  platform::EndNoWaitOutput(out);
}

}  // namespace
