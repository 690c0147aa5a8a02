// CTime and CTimeSpan: 64-bit seconds since the epoch, with local and UTC broken-down views.
#pragma once

#include <ctime>

#include "platform/cstring.h"
#include "platform/types.h"

class CTimeSpan {
 public:
  CTimeSpan() = default;
  explicit CTimeSpan(LONGLONG seconds) : s_(seconds) {}
  CTimeSpan(LONG days, int hours, int minutes, int seconds)
      : s_(((static_cast<LONGLONG>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  LONGLONG GetDays() const { return s_ / 86400; }
  LONGLONG GetTotalHours() const { return s_ / 3600; }
  LONGLONG GetTotalMinutes() const { return s_ / 60; }
  LONGLONG GetTotalSeconds() const { return s_; }
  LONG GetHours() const { return static_cast<LONG>(GetTotalHours() - GetDays() * 24); }
  LONG GetMinutes() const { return static_cast<LONG>(GetTotalMinutes() - GetTotalHours() * 60); }
  LONG GetSeconds() const { return static_cast<LONG>(s_ - GetTotalMinutes() * 60); }

  friend bool operator==(CTimeSpan a, CTimeSpan b) { return a.s_ == b.s_; }
  friend bool operator<(CTimeSpan a, CTimeSpan b) { return a.s_ < b.s_; }
  friend bool operator>(CTimeSpan a, CTimeSpan b) { return a.s_ > b.s_; }

 private:
  LONGLONG s_ = 0;
};

class CTime {
 public:
  CTime() = default;
  CTime(std::time_t t) : t_(static_cast<LONGLONG>(t)) {}
  // Local time fields, as MFC's constructor takes them (month 1-12).
  CTime(int year, int month, int day, int hour, int minute, int second);

  static CTime GetCurrentTime();

  LONGLONG GetTime() const { return t_; }
  // Broken-down local and UTC time; false when the time cannot be represented.
  bool GetLocalTm(std::tm& out) const;
  bool GetGmtTm(std::tm& out) const;

  int GetYear() const { return Local().tm_year + 1900; }
  int GetMonth() const { return Local().tm_mon + 1; }
  int GetDay() const { return Local().tm_mday; }
  int GetHour() const { return Local().tm_hour; }
  int GetMinute() const { return Local().tm_min; }
  int GetSecond() const { return Local().tm_sec; }
  int GetDayOfWeek() const { return Local().tm_wday + 1; }

  // strftime formats in local time and in UTC.
  CString Format(const char* fmt) const;
  CString FormatGmt(const char* fmt) const;

  friend CTimeSpan operator-(CTime a, CTime b) { return CTimeSpan(a.t_ - b.t_); }
  friend CTime operator+(CTime a, CTimeSpan s) { return CTime::FromSeconds(a.t_ + s.GetTotalSeconds()); }
  friend CTime operator-(CTime a, CTimeSpan s) { return CTime::FromSeconds(a.t_ - s.GetTotalSeconds()); }
  friend bool operator==(CTime a, CTime b) { return a.t_ == b.t_; }
  friend bool operator!=(CTime a, CTime b) { return a.t_ != b.t_; }
  friend bool operator<(CTime a, CTime b) { return a.t_ < b.t_; }
  friend bool operator>(CTime a, CTime b) { return a.t_ > b.t_; }
  friend bool operator<=(CTime a, CTime b) { return a.t_ <= b.t_; }
  friend bool operator>=(CTime a, CTime b) { return a.t_ >= b.t_; }

 private:
  static CTime FromSeconds(LONGLONG s) {
    CTime t;
    t.t_ = s;
    return t;
  }
  std::tm Local() const;

  LONGLONG t_ = 0;
};

// Whole seconds of the monotonic clock (since an unspecified start): for every wait, pause
// and debounce, which a wall clock set back or forward must not stretch or cut.
LONGLONG MonotonicSeconds();
