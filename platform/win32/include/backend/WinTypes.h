// The Win32 and COM base types, result codes and error codes: the SDK's own.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::numeric_limits<>::max stay usable
#endif
#include <windows.h>

#include <cstdint>

// A result code from its documented hexadecimal value.
constexpr HRESULT HResult(std::uint32_t v) { return static_cast<HRESULT>(v); }

namespace platform {

// The errors portable code reports through SetLastError, as Windows reports them.
constexpr DWORD kErrorInvalidArgument = ERROR_INVALID_PARAMETER;
constexpr DWORD kErrorBadHandle = ERROR_INVALID_HANDLE;
constexpr DWORD kErrorDeviceFailed = ERROR_GEN_FAILURE;  // an unplugged virtual port, a vanished device
constexpr DWORD kErrorBusy = ERROR_ACCESS_DENIED;        // what opening a port in use gives
constexpr DWORD kErrorNotFound = ERROR_FILE_NOT_FOUND;
constexpr DWORD kErrorNoDevice = ERROR_DEV_NOT_EXIST;
constexpr DWORD kErrorNoMemory = ERROR_NOT_ENOUGH_MEMORY;

// A write failed because the reader of the pipe went away (Windows says
// ERROR_NO_DATA or ERROR_BROKEN_PIPE; Wine also ERROR_PIPE_NOT_CONNECTED).
inline bool IsBrokenPipeError(DWORD code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace platform
