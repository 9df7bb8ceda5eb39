// Sleep and GetTickCount, which the system would give.
#include "platform/Clock.h"

#include <time.h>

#include <cerrno>

#include "platform/VirtualPort.h"

extern "C" __attribute__((visibility("default"))) void Sleep(DWORD milliseconds) {
  // Splits the milliseconds into seconds and nanoseconds. For example, 1500 becomes {1,
  // 500000000}.
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left in ts, so after a signal the loop sleeps only the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

extern "C" __attribute__((visibility("default"))) DWORD GetTickCount() {
  // Truncation to DWORD wraps the count after 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(platform::MonotonicMicros() / 1000u);
}
