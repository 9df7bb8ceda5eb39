// The opt-in serial trace: one line per port call, bytes escaped, nothing when off.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/SysUtils.h"
#include "platform/Trace.h"
#include "platform/VirtualPort.h"
#include "platform/WinSerial.h"
#include "tests/support/TempDir.h"

namespace {

// Device model that accepts every call and never answers. Registering it under a name lets
// CreateFileA open a port with no hardware behind it, which is all this test needs to produce
// traced port calls.
class SilentDevice : public platform::IVirtualDevice {
 public:
  void Attach(platform::IVirtualLine&) override {}
  void OnReceive(const BYTE*, size_t, platform::Micros) override {}
  void OnHostSettings(const platform::LineSettings&, platform::Micros) override {}
  void OnModemLines(bool, bool, platform::Micros) override {}
  void OnHostBreak(bool, platform::Micros) override {}
  void Advance(platform::Micros) override {}
};

// Reads the whole log into a string. If the file could not be opened the result is empty, so every
// find below fails and prints that empty log.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Printable bytes stay as they are, CR and LF become \r and \n, and quote and backslash are
// escaped. Other bytes become \xNN. The third argument caps how many bytes are shown: "abcdef"
// capped at 3 shows "abc" and then reports the 6 - 3 = 3 bytes left out.
TEST(Trace, EscapesBytes) {
  const char data[] = {'?', '\r', 'H', '\n', '"', '\\', '\x01', '\xFF'};
  EXPECT_EQ(platform::EscapeBytes(data, sizeof data), R"("?\rH\n\"\\\x01\xFF")");
  EXPECT_EQ(platform::EscapeBytes("abcdef", 6, 3), "\"abc\"...(3 more)");
}

TEST(Trace, WritesALinePerPortCallAndNothingWhenOff) {
  const std::string path = testsupport::ScratchFile("quelm_trace_test.log");
  // Removes any log from an earlier run, so its lines cannot satisfy the finds or inflate the
  // count of opens below.
  std::remove(path.c_str());
  platform::RegisterVirtualPort("TRACE-TEST", [] { return std::make_unique<SilentDevice>(); });
  platform::SetTraceTarget(path);
  ASSERT_TRUE(platform::TraceEnabled());

  HANDLE h = platform::CreateFileA("TRACE-TEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(h, "?\rH\r", 4, &written, nullptr));
  ASSERT_TRUE(platform::EscapeCommFunction(h, SETRTS));
  ASSERT_TRUE(platform::CloseHandle(h));
  // A failed open of a name nobody registered is traced too, together with the system's error
  // text.
  EXPECT_FALSE(platform::CreateFileA("NO-SUCH-PORT-XYZ", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) !=
               INVALID_HANDLE_VALUE);
  DCB dcb{};
  EXPECT_FALSE(platform::BuildCommDCBA("baud=fast", &dcb));
  EXPECT_TRUE(platform::BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb));
  // An empty target switches tracing off, so the second open and close below must add nothing to
  // the log.
  platform::SetTraceTarget("");
  EXPECT_FALSE(platform::TraceEnabled());
  h = platform::CreateFileA("TRACE-TEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  platform::CloseHandle(h);
  // Unregisters the name so that no later test finds this port still registered.
  platform::UnregisterVirtualPort("TRACE-TEST");

  const std::string log = ReadAll(path);
  EXPECT_NE(log.find("CreateFileA"), std::string::npos) << log;
  EXPECT_NE(log.find("\"TRACE-TEST\" ok"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(WriteFile)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(4 of 4 "?\rH\r" ok)"), std::string::npos) << log;
  EXPECT_NE(log.find("EscapeCommFunction"), std::string::npos) << log;
  EXPECT_NE(log.find("SETRTS ok"), std::string::npos) << log;
  EXPECT_NE(log.find("\"NO-SUCH-PORT-XYZ\" failed: " + platform::SysErrorMessage(platform::kErrorNotFound)),
            std::string::npos)
      << log;
  // A refused settings text is traced; an accepted one is not worth a line.
  EXPECT_NE(log.find(R"(BuildCommDCBA "baud=fast" failed)"), std::string::npos) << log;
  // An accepted settings text leaves no line at all, so "baud=9600" appears nowhere in the log.
  EXPECT_EQ(log.find("baud=9600"), std::string::npos) << log;
  // After switching off, the second open left no line.
  size_t opens = 0;
  // Counts every occurrence of the quoted name. Each search starts one past the last hit so that a
  // match is not counted twice. Exactly one means only the traced open left the name in the log.
  for (size_t at = log.find("\"TRACE-TEST\""); at != std::string::npos; at = log.find("\"TRACE-TEST\"", at + 1)) ++opens;
  EXPECT_EQ(opens, 1u) << log;
  std::remove(path.c_str());
}
