// The Win32 serial and file structures and constants, defined here because
// this system has no SDK to give them, and the functions under their C names
// for hosts of the runtime (posix/WinSerial.cpp forwards them to platform::).
#pragma once

#include "backend/WinTypes.h"

// GENERIC_WRITE and FILE_FLAG_OVERLAPPED share the value 0x40000000 without clashing, because the
// first goes in CreateFileA's access argument and the second in its flags argument.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Callers pack these into DCB.Flags as two-bit fields, DTR at bits 4-5 and RTS at bits 12-13, the
// same layout the Windows build's DcbFlags uses.
constexpr BYTE DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
constexpr BYTE RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3;
constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

// The fields keep the Windows order and widths, so code that fills a DCB field by field works on
// both builds.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  // The SDK's bitfields become one word here: bit 0 is fBinary and bit 14 is fAbortOnError, read
  // and written only through DcbFlags and SetDcbFlags.
  DWORD Flags;  // DCB_f* masks
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
// The size adds up to 28 with no padding: 12 bytes of DWORDs, 6 of WORDs, 3 bytes, 5 chars, then
// wReserved1 at the even offset 26; an added field or a changed width trips this.
static_assert(sizeof(DCB) == 28, "DCB keeps its Windows size");

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
  // SetCtsHold assigns the whole word, so setting the CTS hold clears every other bit.
  DWORD Flags;  // fCtsHold, fDsrHold, ... as bits 0..
  DWORD cbInQue;
  DWORD cbOutQue;
};

constexpr DWORD COMMPROP_INITIALIZED = 0xE73CF52Eu;
struct COMMPROP {
  WORD wPacketLength;
  WORD wPacketVersion;
  DWORD dwServiceMask;
  DWORD dwReserved1;
  DWORD dwMaxTxQueue;
  DWORD dwMaxRxQueue;
  DWORD dwMaxBaud;
  DWORD dwProvSubType;
  DWORD dwProvCapabilities;
  DWORD dwSettableParams;
  DWORD dwSettableBaud;
  WORD wSettableData;
  WORD wSettableStopParity;
  DWORD dwCurrentTxQueue;
  DWORD dwCurrentRxQueue;
  DWORD dwProvSpec1;
  DWORD dwProvSpec2;
  // char16_t keeps the two-byte width of WCHAR, where Linux's wchar_t is four bytes wide.
  char16_t wcProvChar[1];
};

// ClearCommError error bits.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;
constexpr DWORD CE_TXFULL = 0x0100;
constexpr DWORD CE_IOE = 0x0400;
constexpr DWORD CE_MODE = 0x8000;

// PurgeComm flags.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction codes.
constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8, CLRBREAK = 9;

// Comm events.
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;

// These are the line-state bits GetCommModemStatus returns; they differ from the EV_ event bits
// above.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// These types are only declared, so hosts can pass only pointers to them, such as nullptr.
struct OVERLAPPED;
struct SECURITY_ATTRIBUTES;

extern "C" {
// extern "C" keeps these names unmangled, so a host's plain Win32 calls link to them.
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE h);
BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, DCB* dcb);
BOOL BuildCommDCBA(const char* def, DCB* dcb);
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
}

namespace platform {

// The DCB's flags and COMSTAT's flags as the words they are here.
inline DWORD DcbFlags(const DCB& dcb) { return dcb.Flags; }
// The word is stored unchanged, with no masking of bits outside the layout.
inline void SetDcbFlags(DCB& dcb, DWORD flags) { dcb.Flags = flags; }
inline void SetCtsHold(COMSTAT& stat, bool hold) { stat.Flags = hold ? 1u : 0u; }

}  // namespace platform
