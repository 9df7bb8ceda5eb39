// The Win32 serial structures and constants: the SDK's. The serial functions
// the layers above call are the dispatch's (platform/WinSerial.h), which hands
// what is no virtual port to kernel32.
#pragma once

#include "backend/WinTypes.h"

namespace platform {

// The SDK's DCB keeps its flags in bitfields; the layers above use them as one
// word of DCB_f* masks (bit 0 fBinary up to bit 14 fAbortOnError).
inline DWORD DcbFlags(const DCB& dcb) {
  return DWORD{dcb.fBinary} | DWORD{dcb.fParity} << 1 | DWORD{dcb.fOutxCtsFlow} << 2 | DWORD{dcb.fOutxDsrFlow} << 3 |
         DWORD{dcb.fDtrControl} << 4 | DWORD{dcb.fDsrSensitivity} << 6 | DWORD{dcb.fTXContinueOnXoff} << 7 |
         DWORD{dcb.fOutX} << 8 | DWORD{dcb.fInX} << 9 | DWORD{dcb.fErrorChar} << 10 | DWORD{dcb.fNull} << 11 |
         DWORD{dcb.fRtsControl} << 12 | DWORD{dcb.fAbortOnError} << 14;
}
inline void SetDcbFlags(DCB& dcb, DWORD flags) {
  dcb.fBinary = flags & 1;
  dcb.fParity = flags >> 1 & 1;
  dcb.fOutxCtsFlow = flags >> 2 & 1;
  dcb.fOutxDsrFlow = flags >> 3 & 1;
  dcb.fDtrControl = flags >> 4 & 3;
  dcb.fDsrSensitivity = flags >> 6 & 1;
  dcb.fTXContinueOnXoff = flags >> 7 & 1;
  dcb.fOutX = flags >> 8 & 1;
  dcb.fInX = flags >> 9 & 1;
  dcb.fErrorChar = flags >> 10 & 1;
  dcb.fNull = flags >> 11 & 1;
  dcb.fRtsControl = flags >> 12 & 3;
  dcb.fAbortOnError = flags >> 14 & 1;
}
inline void SetCtsHold(COMSTAT& stat, bool hold) { stat.fCtsHold = hold ? 1 : 0; }

}  // namespace platform
