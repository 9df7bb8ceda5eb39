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
