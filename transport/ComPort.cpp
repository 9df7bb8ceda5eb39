// TComPort: name parsing, deferred line settings, time-outs, synchronous I/O,
// modem lines and the uniform treatment of line errors.
#include "transport/ComPort.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "platform/Clock.h"

namespace transport {

namespace {

// One row of the error table: the TCommError value a driver error bit sets, that bit, and the
// message text added for it.
struct ErrorRow {
  TCommError error;
  DWORD bit;
  const char* text;
};

// Row order is the order of the messages in a combined text.
constexpr ErrorRow kErrorTable[] = {
    {ceBreak, CE_BREAK, "C01-The hardware detected a break condition."},
    {ceFrame, CE_FRAME, "C02-The hardware detected a framing error."},
    {ceIOE, CE_IOE, "C03-An I/O error occurred during communications with the device."},
    {ceMode, CE_MODE,
     "C04-The requested mode is not supported, or the hFile parameter is invalid. If this value is "
     "specified, it is the only valid error."},
    {ceOverrun, CE_OVERRUN, "C05-A character-buffer overrun has occurred. The next character is lost."},
    {ceRxOver, CE_RXOVER,
     "C06-An input buffer overflow has occurred. There is either no room in the input buffer, or a "
     "character was received after the end-of-file (EOF) character."},
    {ceRxParity, CE_RXPARITY, "C07-The hardware detected a parity error."},
    {ceTxFull, CE_TXFULL, "C08-The application tried to transmit a character, but the output buffer was full."},
};

// Indexed by the ordinal of a TPurgeAction in Purge; the action of ordinal 0 adds no purge bit.
constexpr DWORD kPurgeFlags[] = {0, PURGE_TXABORT, PURGE_RXABORT, PURGE_TXCLEAR, PURGE_RXCLEAR};
// Indexed by the ordinal of a TCommEvent in EventMask, so its order must follow that enumeration.
constexpr DWORD kEventBits[] = {EV_BREAK, EV_CTS, EV_DSR, EV_ERR, EV_RING, EV_RLSD, EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY};

// WaitEvent compares an unsigned tick difference with this, so the wait runs until the event comes
// or about 49.7 days have passed.
constexpr DWORD kNoTimeLimit = 0xFFFFFFFFu;

// Close leaves nullptr and a failed CreateFileA gives INVALID_HANDLE_VALUE; both count as closed.
bool IsClosedHandle(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// An empty access set gives mask 0; the constructor opens nothing in that case.
DWORD AccessMask(TPortAccess access) {
  DWORD mask = 0;
  if (access.Contains(paRead)) mask |= GENERIC_READ;
  if (access.Contains(paWrite)) mask |= GENERIC_WRITE;
  return mask;
}

// Each event in the set adds the bit at its ordinal in kEventBits; an empty set gives 0.
DWORD EventMask(TCommEvents events) {
  DWORD mask = 0;
  for (unsigned i = 0; i < std::size(kEventBits); ++i)
    if (events.Contains(static_cast<TCommEvent>(i))) mask |= kEventBits[i];
  return mask;
}

// Releases RTS after a toggled write, whether the write ended normally or by an exception.
class RtsRelease {
 public:
  RtsRelease(HANDLE handle, bool active) : handle_(handle), active_(active) {}
  ~RtsRelease() {
    if (active_) platform::EscapeCommFunction(handle_, CLRRTS);  // failure ignored on purpose
  }
  RtsRelease(const RtsRelease&) = delete;
  RtsRelease& operator=(const RtsRelease&) = delete;

 private:
  HANDLE handle_;
  bool active_;
};

// Keeps FErrorDepth right while an error handler runs, also when it raises.
class DepthGuard {
 public:
  explicit DepthGuard(std::int16_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::int16_t& depth_;
};

// Raised before any field is changed by the caller, so a rejected argument leaves the port as it
// was.
[[noreturn]] void RaiseArgument(const char* what) { throw platform::Exception(what); }

}  // namespace

const char* const ParityNames[5] = {"NO", "ODD", "EVEN", "MARK", "SPACE"};
const char* const StopBitNames[3] = {"1", "1.5", "2"};
const char* const SwitchNames[2] = {"OFF", "ON"};
const char* const LineControlNames[4] = {"OFF", "ON", "HANDSHAKE", "TOGGLE"};

TComSettings PortDefaultSettings() { return TComSettings{}; }

// Bits missing from the table are ignored, and errors 0 gives an empty set and empty text. For
// example, CE_FRAME | CE_BREAK gives {ceBreak, ceFrame} and the C01 text, CRLF, then the C02 text,
// in table order.
void DecodeCommErrors(DWORD errors, TCommErrors& found, std::string& text) {
  found = TCommErrors{};
  text.clear();
  for (const ErrorRow& row : kErrorTable) {
    if ((errors & row.bit) == 0) continue;
    found.Include(row.error);
    if (!text.empty()) text += "\r\n";
    text += row.text;
  }
}

// Parity 0 and StopBits 0 are NOPARITY and ONESTOPBIT in a DCB, and DTR and RTS control 0 is the
// disabled mode. Only outgoing CTS flow is on, and line errors raise.
TComSettings DeviceCommandSettings() {
  TComSettings s;
  s.BaudRate = 115200;
  s.ByteSize = 8;
  s.Parity = 0;
  s.StopBits = 0;
  s.Binary = true;
  s.OutxCtsFlow = true;
  s.RaiseOnError = true;
  s.DtrControl = 0;
  s.RtsControl = 0;
  return s;
}

// ---- construction and lifetime ------------------------------------------------

TComPort::TComPort(const std::string& name, TPortAccess access) {
  // Windows reads DCBlength to know the block's size, so it must be set before BuildCommDCBA or
  // SetCommState sees FDCB.
  FDCB.DCBlength = sizeof(DCB);
  FProperties.wPacketLength = 64;
  FProperties.wPacketVersion = 1;
  FProperties.dwProvSpec1 = COMMPROP_INITIALIZED;
  std::string settingsText;
  // While the port is closed, ApplyState returns early, so these settings stay recorded in
  // FDCBChanged until Open applies them.
  ParseName(name, settingsText);
  if (!settingsText.empty())
    SetSettings(settingsText);
  else
    ApplySettings(PortDefaultSettings());
  if (!access.Empty()) Open(access);
}

TComPort::~TComPort() { Close(); }

// "COMn..." keeps 5 characters as the name, "\\.\COMn..." keeps 9; the rest is a settings text.
void TComPort::ParseName(const std::string& name, std::string& settingsText) {
  // Counted on the trimmed name, so leading blanks cannot shift the split.
  const std::string given = platform::Trim(name);
  // A name that starts neither with COM nor with \\.\COM is kept whole and has no settings text.
  FName = given;
  settingsText.clear();
  size_t nameLength = 0;
  // Case-insensitive. For example, "com3 baud=9600" keeps "com3 " trimmed to "com3" as the name
  // and "baud=9600" as the settings text. "\\.\COM10 data=8" keeps its first 9 characters.
  if (platform::UpperCase(given.substr(0, 3)) == "COM")
    nameLength = 5;
  else if (platform::UpperCase(given.substr(0, 7)) == "\\\\.\\COM")
    nameLength = 9;
  if (nameLength == 0) return;
  if (given.size() > nameLength) settingsText = platform::Trim(given.substr(nameLength));
  FName = platform::Trim(given.substr(0, nameLength));
}

void TComPort::Open(TPortAccess access) {
  // Reopening first releases the old handle, so only one handle is ever held.
  if (IsOpen()) Close();
  FHandle = CreateHandle(access);
  try {
    // Failure here is ignored (puNoCheck); the queues are only emptied of anything left over from
    // before.
    Purge({puNoCheck, puTxClear, puRxClear});
    // Errors pending from before the open are cleared so that the first CheckErrors does not
    // report them.
    RaiseIfFailed(platform::ClearCommError(FHandle, &FErrors, &FStatus));
    if (FDCBChanged) ApplyState();
    FDCBChanged = false;
    // This reads back what the driver accepted, so FDCB matches the line and not only the request.
    RaiseIfFailed(platform::GetCommState(FHandle, &FDCB));
    FProperties.wPacketLength = 64;
    FProperties.wPacketVersion = 1;
    FProperties.dwProvSpec1 = COMMPROP_INITIALIZED;
    RaiseIfFailed(platform::GetCommProperties(FHandle, &FProperties));
    // Time-outs given before an earlier Close would otherwise not reach the new handle.
    const COMMTIMEOUTS none{};
    // All-zero time-outs are left as the driver has them; any other value is sent again to the new
    // handle.
    if (FTimeouts.ReadIntervalTimeout != none.ReadIntervalTimeout ||
        FTimeouts.ReadTotalTimeoutMultiplier != none.ReadTotalTimeoutMultiplier ||
        FTimeouts.ReadTotalTimeoutConstant != none.ReadTotalTimeoutConstant ||
        FTimeouts.WriteTotalTimeoutMultiplier != none.WriteTotalTimeoutMultiplier ||
        FTimeouts.WriteTotalTimeoutConstant != none.WriteTotalTimeoutConstant)
      FTimeoutsChanged = true;
    ApplyTimeouts();
  } catch (...) {
    // A port that failed to open leaves nothing half-open behind.
    const DWORD code = GetLastError();
    Close();
    SetLastError(code);
    throw;
  }
}

void TComPort::Close() {
  // Close can be called any number of times; afterwards IsOpen is false.
  if (!IsClosedHandle(FHandle)) platform::CloseHandle(FHandle);  // result ignored on purpose
  FHandle = nullptr;
}

bool TComPort::IsOpen() const { return !IsClosedHandle(FHandle); }

void TComPort::CheckOpen() const {
  if (!IsOpen()) throw platform::Exception("Port is not open");
}

HANDLE TComPort::CreateHandle(TPortAccess access) {
  // Share mode 0 opens the port exclusively, and flags 0 make every call on it synchronous. A
  // failure raises with advice from PortOpenAdvice.
  HANDLE h = platform::CreateFileA(FName.c_str(), AccessMask(access), 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    platform::RaiseLastOSError(code, platform::PortOpenAdvice(FName, code));
  }
  return h;
}

void TComPort::RaiseIfFailed(BOOL ok) const {
  if (!ok) platform::RaiseLastOSError();
}

// ---- line settings ------------------------------------------------------------

void TComPort::RecordChange(bool changed) {
  // A change recorded earlier that is still pending is also applied here, even when this call
  // changed nothing.
  if (changed) FDCBChanged = true;
  if (FUpdateCount == 0 && FDCBChanged) ApplyState();
}

void TComPort::ApplySettings(const TComSettings& s) {
  // Both checks run before BeginUpdate, so a bad value changes nothing.
  if (s.DtrControl > 3 || s.RtsControl > 3) RaiseArgument("Invalid DTR or RTS control value");
  if (s.BaudRate < 0) RaiseArgument("Invalid baud rate");
  BeginUpdate();
  try {
    // Later writes to the same bits win. The fOutxCtsFlow bit ends as s.OutxCtsFlow (352, after
    // SetCtsWrite), fParity as s.ParityCheck (358, after SetParity), and fRtsControl as
    // s.RtsControl (355, after SetRtsToggle).
    SetFlag(DCB_fAbortOnError, s.AbortOnError);
    SetBaudRate(s.BaudRate);
    SetFlag(DCB_fBinary, s.Binary);
    SetByteSize(s.ByteSize);
    SetFlag(DCB_fDsrSensitivity, s.DsrSensitivity);
    SetFlagField(DCB_fDtrControl, s.DtrControl);
    SetFlag(DCB_fErrorChar, s.ErrorChar);
    SetCtsWrite(s.CtsWrite);
    SetRtsToggle(s.RtsToggle);
    SetFlag(DCB_fInX, s.InX);
    SetFlag(DCB_fNull, s.NullStrip);
    SetFlag(DCB_fOutX, s.OutX);
    SetFlag(DCB_fOutxCtsFlow, s.OutxCtsFlow);
    SetFlag(DCB_fOutxDsrFlow, s.OutxDsrFlow);
    SetParity(s.Parity);
    SetFlagField(DCB_fRtsControl, s.RtsControl);
    SetStopBits(s.StopBits);
    SetFlag(DCB_fTXContinueOnXoff, s.TxContinueOnXoff);
    SetFlag(DCB_fParity, s.ParityCheck);
    FRaiseOnError = s.RaiseOnError;
  } catch (...) {
    // The count is undone without EndUpdate, so a failure sends nothing to the driver. Partial
    // changes stay in FDCB with FDCBChanged set and go out with the next applied change.
    --FUpdateCount;
    throw;
  }
  // All the fields reach the driver in one SetCommState, not one call per field.
  EndUpdate();
}

void TComPort::SetSettings(const std::string& text) {
  // BuildCommDCBA leaves the block untouched when it refuses the text; then nothing changes.
  if (!platform::BuildCommDCBA(text.c_str(), &FDCB)) {
    // A refused text is not an error here, so it leaves no stale last error behind.
    SetLastError(0);
    return;
  }
  FDCBChanged = true;
  FSettings = text;
  // This applies at once, even inside a BeginUpdate block.
  ApplyState();
}

void TComPort::SetBaudRate(LONG value) {
  // Baud 0 is accepted; TransferTime then gives 0.
  if (value < 0) RaiseArgument("Invalid baud rate");
  const DWORD v = static_cast<DWORD>(value);
  const bool changed = FDCB.BaudRate != v;
  FDCB.BaudRate = v;
  RecordChange(changed);
}

void TComPort::SetByteSize(BYTE value) {
  const bool changed = FDCB.ByteSize != value;
  FDCB.ByteSize = value;
  RecordChange(changed);
}

void TComPort::SetParity(BYTE value) {
  // SetFlag only reports a change in the flag. Going from ODD to EVEN keeps fParity set, so the
  // parity change must be marked here for RecordChange to apply it.
  if (FDCB.Parity != value) FDCBChanged = true;
  FDCB.Parity = value;
  SetFlag(DCB_fParity, value != 0);  // records the flag and applies both at once
}

void TComPort::SetStopBits(BYTE value) {
  const bool changed = FDCB.StopBits != value;
  FDCB.StopBits = value;
  RecordChange(changed);
}

void TComPort::SetFlag(DWORD mask, bool value) {
  // With a mask of several bits, any set bit counts as set.
  const bool changed = ((platform::DcbFlags(FDCB) & mask) != 0) != value;
  if (value)
    platform::SetDcbFlags(FDCB, platform::DcbFlags(FDCB) | mask);
  else
    platform::SetDcbFlags(FDCB, platform::DcbFlags(FDCB) & ~mask);
  RecordChange(changed);
}

void TComPort::SetFlagField(DWORD mask, BYTE value) {
  // An empty mask would make the shift loop below run forever.
  if (mask == 0) RaiseArgument("Empty flag field");
  DWORD shifted = value;
  DWORD low = mask;
  // The value is shifted up to the mask's lowest bit. For example, mask 0x30 with value 2 gives
  // 0x20, while value 4 gives 0x40, which lies outside the mask and is refused.
  while ((low & 1u) == 0) {
    low >>= 1;
    shifted <<= 1;
  }
  if ((shifted & ~mask) != 0) RaiseArgument("Value does not fit the flag field");
  const bool changed = (platform::DcbFlags(FDCB) & mask) != shifted;
  platform::SetDcbFlags(FDCB, (platform::DcbFlags(FDCB) & ~mask) | shifted);
  RecordChange(changed);
}

void TComPort::SetRtsToggle(bool value) {
  FRtsToggle = value;
  // Toggling is done by the program, so the driver must leave RTS alone.
  if (value) SetFlagField(DCB_fRtsControl, RTS_CONTROL_DISABLE);
}

void TComPort::SetCtsWrite(bool value) {
  // Besides turning on the driver's CTS output flow, this makes Write send byte by byte.
  FCtsWrite = value;
  SetFlag(DCB_fOutxCtsFlow, value);
}

void TComPort::RestoreState(const DCB& state) {
  // The whole block is compared bytewise, so any difference counts as a change, padding included.
  const bool changed = std::memcmp(&FDCB, &state, sizeof(DCB)) != 0;
  FDCB = state;
  RecordChange(changed);
}

void TComPort::BeginUpdate() { ++FUpdateCount; }

void TComPort::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored.
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0 && FDCBChanged) ApplyState();
}

void TComPort::ApplyState() {
  // On a closed port, FDCBChanged stays set, so Open sends the block later.
  if (!IsOpen()) return;
  RaiseIfFailed(platform::SetCommState(FHandle, &FDCB));
  FDCBChanged = false;
}

// ---- time-outs ----------------------------------------------------------------

void TComPort::SetTimeout(int kind, DWORD value) {
  DWORD* slot = nullptr;
  // Kinds 0 to 4 select a COMMTIMEOUTS field; any other kind is ignored.
  switch (kind) {
    case 0: slot = &FTimeouts.ReadIntervalTimeout; break;
    case 1: slot = &FTimeouts.ReadTotalTimeoutMultiplier; break;
    case 2: slot = &FTimeouts.ReadTotalTimeoutConstant; break;
    case 3: slot = &FTimeouts.WriteTotalTimeoutMultiplier; break;
    case 4: slot = &FTimeouts.WriteTotalTimeoutConstant; break;
    default: return;
  }
  if (*slot != value) FTimeoutsChanged = true;
  *slot = value;
  ApplyTimeouts();
}

void TComPort::ApplyTimeouts() {
  if (!FTimeoutsChanged || !IsOpen()) return;
  RaiseIfFailed(platform::SetCommTimeouts(FHandle, &FTimeouts));
  // This reads back the values the driver actually took.
  RaiseIfFailed(platform::GetCommTimeouts(FHandle, &FTimeouts));
  FTimeoutsChanged = false;
}

// ---- data transfer ------------------------------------------------------------

DWORD TComPort::Read(void* buffer, DWORD count) {
  CheckOpen();
  if (buffer == nullptr && count > 0) RaiseArgument("No buffer to read into");
  DWORD read = 0;
  // The read is synchronous and returns as the time-outs allow; line errors are checked after the
  // bytes are copied.
  RaiseIfFailed(platform::ReadFile(FHandle, buffer, count, &read, nullptr));
  CheckErrors();
  assert(read <= count);
  return read;
}

DWORD TComPort::Write(const void* buffer, DWORD count) {
  CheckOpen();
  if (buffer == nullptr && count > 0) RaiseArgument("No buffer to write from");
  if (FCtsWrite) return WriteBytewise(static_cast<const BYTE*>(buffer), count);
  DWORD written = 0;
  WriteWhole(buffer, count, written);
  return written;
}

void TComPort::WriteWhole(const void* buffer, DWORD count, DWORD& written) {
  // RTS is raised before the write, and the guard drops it when the write ends, even by an
  // exception.
  if (FRtsToggle) platform::EscapeCommFunction(FHandle, SETRTS);  // failure ignored on purpose
  RtsRelease release(FHandle, FRtsToggle);
  RaiseIfFailed(platform::WriteFile(FHandle, buffer, count, &written, nullptr));
  CheckErrors();
}

// The device clocks each byte in with a CTS change.
DWORD TComPort::WriteBytewise(const BYTE* data, DWORD count) {
  DWORD total = 0;
  // RTS is set again before each byte but dropped only once, after the last byte or on an
  // exception.
  RtsRelease release(FHandle, FRtsToggle);
  for (DWORD i = 0; i < count; ++i) {
    if (FRtsToggle) platform::EscapeCommFunction(FHandle, SETRTS);  // failure ignored on purpose
    // The return is ignored. With kNoTimeLimit, this waits until a CTS change is seen.
    WaitEvent({evCTS}, kNoTimeLimit);
    DWORD written = 0;
    RaiseIfFailed(platform::WriteFile(FHandle, data + i, 1, &written, nullptr));
    CheckErrors();
    total += written;
  }
  return total;
}

DWORD TComPort::ReadQueued(void* buffer, DWORD count) {
  CheckOpen();
  if (buffer == nullptr && count > 0) RaiseArgument("No buffer to read into");
  DWORD read = 0;
  // Unlike Read, no errors are checked here; the reading thread learns of them through HasInput's
  // query.
  RaiseIfFailed(platform::ReadFile(FHandle, buffer, count, &read, nullptr));
  assert(read <= count);
  return read;
}

void TComPort::WaitForInput(DWORD milliseconds) {
  CheckOpen();
  RaiseIfFailed(platform::WaitForInput(FHandle, milliseconds));
}

bool TComPort::HasInput() {
  // A closed port has no input and reports no errors.
  if (!IsOpen()) return false;
  DWORD errors = 0;
  RaiseIfFailed(platform::QueryInput(FHandle, &errors, &FStatus.cbInQue));
  // This can call the error handler or raise ECommAbort, even when input is waiting.
  ReportErrors(errors);
  return FStatus.cbInQue > 0;
}

void TComPort::ReadText(DWORD count, std::string& s) {
  CheckOpen();
  DWORD total = 0;
  // The string's old contents are overwritten from position 0 and cut to what was read. For
  // example, with count 256 and 10 bytes queued, s ends with those 10 bytes; with count 0, s ends
  // empty.
  while (total < count && HasInput()) {
    const DWORD n = std::min<DWORD>(FStatus.cbInQue, count - total);
    s.resize(static_cast<size_t>(total) + n);
    const DWORD got = Read(s.data() + total, n);
    AfterRead();
    total += got;
    if (got == 0) break;  // a driver that claims input it cannot deliver must not make this spin
  }
  s.resize(total);
}

DWORD TComPort::WriteText(const std::string& s) {
  CheckOpen();
  // ReadFile and WriteFile take a DWORD count, so longer text cannot go in one call.
  if (s.size() > std::numeric_limits<DWORD>::max()) RaiseArgument("Text too long to write");
  const DWORD written = Write(s.data(), static_cast<DWORD>(s.size()));
  CheckErrors();
  return written;
}

// Ten bit times per byte, in milliseconds; saturates instead of wrapping for huge counts.
DWORD TComPort::TransferTime(DWORD bytes) const {
  // For example, 4096 bytes at 115200 baud give 40960000 / 115200 = 355 ms.
  if (FDCB.BaudRate == 0) return 0;
  const std::uint64_t ms = static_cast<std::uint64_t>(bytes) * 10000u / FDCB.BaudRate;
  return static_cast<DWORD>(std::min<std::uint64_t>(ms, std::numeric_limits<DWORD>::max()));
}

// ---- line control and errors --------------------------------------------------

void TComPort::SetDTR(bool value) {
  CheckOpen();
  RaiseIfFailed(platform::EscapeCommFunction(FHandle, value ? SETDTR : CLRDTR));
}

void TComPort::SetRTS(bool value) {
  CheckOpen();
  RaiseIfFailed(platform::EscapeCommFunction(FHandle, value ? SETRTS : CLRRTS));
}

void TComPort::Purge(TPurgeActions actions) {
  if (!IsOpen()) return;
  DWORD flags = 0;
  for (unsigned i = 0; i < std::size(kPurgeFlags); ++i)
    if (actions.Contains(static_cast<TPurgeAction>(i))) flags |= kPurgeFlags[i];
  const BOOL ok = platform::PurgeComm(FHandle, flags);
  // With puNoCheck, a failed purge is ignored and the last error is cleared.
  if (actions.Contains(puNoCheck)) {
    SetLastError(0);
    return;
  }
  RaiseIfFailed(ok);
}

void TComPort::SendBreak(DWORD milliseconds) {
  CheckOpen();
  RaiseIfFailed(platform::SetCommBreak(FHandle));
  // Output still queued is dropped while the break holds the line, so it cannot follow the break.
  Purge({puNoCheck, puTxAbort, puTxClear});
  Sleep(milliseconds);
  RaiseIfFailed(platform::ClearCommBreak(FHandle));
}

bool TComPort::WaitEvent(TCommEvents events, DWORD timeout) {
  CheckOpen();
  const DWORD mask = EventMask(events);
  DWORD deviceMask = 0;
  RaiseIfFailed(platform::GetCommMask(FHandle, &deviceMask));
  // The requested events are added to the device's mask, and the mask is left widened after the
  // wait.
  RaiseIfFailed(platform::SetCommMask(FHandle, deviceMask | mask));
  const DWORD start = GetTickCount();
  DWORD seen = 0;
  // WaitCommEvent blocks until an event in the device's mask occurs. The time limit is checked
  // only between those waits, so one wait can run past it, and an event outside `events` just
  // loops.
  while (GetTickCount() - start < timeout && (seen & mask) == 0) {
    if (!platform::WaitCommEvent(FHandle, &seen, nullptr) && GetLastError() != ERROR_IO_PENDING)
      platform::RaiseLastOSError();
  }
  return (seen & mask) != 0;
}

void TComPort::ClearErrors() {
  DWORD errors = 0;
  // Errors are pending here only while the handle is open; the failure of the call and the last
  // error are both discarded.
  platform::ClearCommError(FHandle, &errors, &FStatus);  // pending errors are dropped on purpose
  SetLastError(0);
}

void TComPort::CheckErrors() {
  DWORD errors = 0;
  RaiseIfFailed(platform::ClearCommError(FHandle, &errors, &FStatus));
  ReportErrors(errors);
}

void TComPort::ReportErrors(DWORD errors) {
  // While a handler runs, errors reported by the calls it makes are dropped, neither decoded nor
  // raised.
  if (FErrorDepth > 0 || errors == 0) return;
  TCommErrors found;
  std::string text;
  DecodeCommErrors(errors, found, text);
  // Without a handler, the outcome follows FRaiseOnError. A handler can turn the raise on or off
  // through `abort`.
  bool abort = FRaiseOnError;
  if (FOnError) {
    DepthGuard guard(FErrorDepth);
    const TCommErrorEvent handler = FOnError;  // the handler may replace itself while it runs
    handler(this, found, text, abort);
  }
  if (abort) throw ECommAbort(found, text);
}

}  // namespace transport
