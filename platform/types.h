// Basic Windows-flavoured names the system's code is written in, as plain C++ types.
#pragma once

#include <climits>
#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using TCHAR = char;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Wait results and thread exit codes keep their Windows values: callers compare them.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

// The path limit: PATH_MAX including the terminator.
constexpr int MAX_PATH = PATH_MAX;

// The one path separator; "trailing backslash" in the system means this.
constexpr char PATH_SEPARATOR = '/';
constexpr const char* PATH_SEPARATOR_STR = "/";
