// CString: the system's byte string (UTF-8 here), with the MFC members its code calls.
#pragma once

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/types.h"

// Wraps one std::string of bytes; lengths and positions are byte counts passed as int, and a null
// const char* argument is treated as the empty string throughout.
class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}
  // Copies exactly `length` bytes, embedded zeros included; a null pointer gives an empty string.
  CString(const char* s, int length) : s_(s ? std::string(s, static_cast<size_t>(length)) : std::string()) {}
  CString(const std::string& s) : s_(s) {}
  CString(std::string&& s) : s_(std::move(s)) {}
  CString(std::string_view s) : s_(s) {}
  // A negative repeat is clamped to zero, giving an empty string.
  CString(char c, int repeat = 1) : s_(static_cast<size_t>(repeat < 0 ? 0 : repeat), c) {}
  // Wide text converts through UTF-8 (escaped bytes come back as they were).
  CString(const wchar_t* w);
  CString(const std::wstring& w);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // Lets a CString go wherever a const char* is taken; the pointer stays valid only until s_ is
  // next modified or destroyed.
  operator const char*() const { return s_.c_str(); }
  const char* GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }
  // Gives direct, unchecked access to the bytes for callers that need std::string operations.
  std::string& str() { return s_; }
  std::wstring ToWide() const;

  // Uses at(), so an index outside 0 to length-1 throws std::out_of_range.
  char GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  void SetAt(int i, char c) { s_.at(static_cast<size_t>(i)) = c; }
  char operator[](int i) const { return GetAt(i); }

  // printf-style formatting; returns nothing, as MFC's does.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Consumes `args`; the caller still owns it and must call va_end.
  void FormatV(const char* fmt, va_list args);

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();

  int Compare(const char* other) const;
  int CompareNoCase(const char* other) const;

  // Searches return -1 when nothing is found; start positions past the end find nothing.
  int Find(char c, int start = 0) const;
  int Find(const char* sub, int start = 0) const;
  int ReverseFind(char c) const;
  int FindOneOf(const char* chars) const;

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const char* chars) const;
  CString SpanExcluding(const char* chars) const;
  // `start` is both input and output: pass 0 first, then the value left by the previous call, and
  // stop when it becomes -1.
  CString Tokenize(const char* delimiters, int& start) const;

  int Replace(char from, char to);
  int Replace(const char* from, const char* to);
  int Remove(char c);
  int Insert(int index, char c);
  int Insert(int index, const char* s);
  int Delete(int index, int count = 1);

  CString& Trim();
  CString& Trim(char c);
  CString& Trim(const char* chars);
  CString& TrimLeft();
  CString& TrimLeft(char c);
  CString& TrimLeft(const char* chars);
  CString& TrimRight();
  CString& TrimRight(char c);
  CString& TrimRight(const char* chars);

  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  CString& operator+=(const char* o) {
    s_ += (o ? o : "");
    return *this;
  }
  CString& operator+=(char c) {
    s_ += c;
    return *this;
  }

  // Each concatenation builds a new string; a null pointer side contributes nothing.
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
  friend CString operator+(const CString& a, char c) { return CString(a.s_ + c); }
  friend CString operator+(char c, const CString& b) { return CString(c + b.s_); }

  // Equality and ordering are byte-wise and case-sensitive; operator< lets CString key ordered
  // containers.
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }
  friend bool operator==(const char* a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  friend bool operator!=(const char* a, const CString& b) { return !(b == a); }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

  friend std::ostream& operator<<(std::ostream& os, const CString& s) { return os << s.s_; }

 private:
  std::string s_;
};

// Hashes the underlying bytes, so equal CStrings hash alike as unordered containers require.
template <>
struct std::hash<CString> {
  size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
