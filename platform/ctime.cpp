// CTime conversions over the C library's thread-safe time calls.
#include "platform/ctime.h"

#include <chrono>
#include <cstring>

// tm takes years since 1900 and zero-based months. tm_isdst -1 leaves the summer-time decision to
// mktime, which also normalises out-of-range fields (month 13 becomes January of the next year)
// and yields -1 when the time cannot be represented.
CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  t_ = static_cast<LONGLONG>(std::mktime(&tm));
}

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

// steady_clock never jumps when the wall clock is set, and the count is truncated to whole
// seconds.
LONGLONG MonotonicSeconds() {
  return static_cast<LONGLONG>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool CTime::GetLocalTm(std::tm& out) const {
  const std::time_t t = static_cast<std::time_t>(t_);
  return localtime_r(&t, &out) != nullptr;
}

bool CTime::GetGmtTm(std::tm& out) const {
  const std::time_t t = static_cast<std::time_t>(t_);
  return gmtime_r(&t, &out) != nullptr;
}

// A failed conversion leaves the zeroed tm, so the getters then report values from a zeroed tm
// (year 1900).
std::tm CTime::Local() const {
  std::tm tm{};
  GetLocalTm(tm);
  return tm;
}

namespace {
// A null or empty format yields an empty string. strftime returns 0 when the result and its
// terminator do not fit in 512 bytes, so an over-long result also comes back empty.
CString FormatTm(const std::tm& tm, const char* fmt) {
  if (!fmt || !*fmt) return CString();
  char buf[512];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return CString(buf, static_cast<int>(n));
}
}  // namespace

CString CTime::Format(const char* fmt) const {
  std::tm tm{};
  if (!GetLocalTm(tm)) return CString();
  return FormatTm(tm, fmt);
}

CString CTime::FormatGmt(const char* fmt) const {
  std::tm tm{};
  if (!GetGmtTm(tm)) return CString();
  return FormatTm(tm, fmt);
}
