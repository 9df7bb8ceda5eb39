// The Win32 serial and file functions: kernel32's, behind dispatchers of the
// same names in namespace platform that also serve the virtual ports (SIM and
// its kin, which exist in every build). Structures and constants are the SDK's.
#pragma once

#include "backend/WinTypes.h"

namespace platform {

HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE h);
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, DCB* dcb);
using ::BuildCommDCBA;  // parses text only: the system's serves every port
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
