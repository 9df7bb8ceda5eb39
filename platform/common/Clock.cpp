// The monotonic microsecond clock the virtual lines keep their time with.
#include <chrono>

#include "platform/VirtualPort.h"

namespace platform {

Micros MonotonicMicros() {
  return static_cast<Micros>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace platform
