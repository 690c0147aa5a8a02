// CString members. Letter case is ASCII only so that byte lengths never change.
#include "platform/cstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/encoding.h"

namespace {

// Only 'a' to 'z' move, by 32, so every other byte (including each byte of a multibyte UTF-8
// sequence) passes unchanged and the byte length stays the same.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The six C whitespace bytes are tested directly, so no locale is consulted and bytes above 127
// never count as space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// A null pointer gives an empty string instead of reaching the converter.
CString::CString(const wchar_t* w) : s_(w ? platform::WideToAnsi(w) : std::string()) {}
CString::CString(const std::wstring& w) : s_(platform::WideToAnsi(w)) {}

std::wstring CString::ToWide() const { return platform::AnsiToWide(s_); }

// Two passes: the first call, with no buffer, only measures. It works on a va_list copy because
// measuring consumes the arguments, and `args` must still be intact for the second call. Example:
// "%d-%s" with 42 and "ab" measures 5, the buffer of 6 holds the terminator, and s_ receives the 5
// text bytes. A negative count (an encoding error) leaves the string empty.
void CString::FormatV(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, args);
  s_.assign(buf.data(), static_cast<size_t>(n));
}

// Replaces the whole contents; the caller's arguments are read once, through FormatV.
void CString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args);
  va_end(args);
}

// Formats into a separate CString so the existing text survives; FormatV on this object would
// overwrite s_ before the append.
void CString::AppendFormat(const char* fmt, ...) {
  CString tail;
  va_list args;
  va_start(args, fmt);
  tail.FormatV(fmt, args);
  va_end(args);
  s_ += tail.s_;
}

CString& CString::MakeUpper() {
  std::transform(s_.begin(), s_.end(), s_.begin(), Upper);
  return *this;
}
CString& CString::MakeLower() {
  std::transform(s_.begin(), s_.end(), s_.begin(), Lower);
  return *this;
}
CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

int CString::Compare(const char* other) const {
  // strcmp's magnitude is reduced to -1, 0 or 1; a null pointer compares as the empty string.
  const int r = std::strcmp(s_.c_str(), other ? other : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Walks both strings byte by byte with ASCII letters lowered, and compares as unsigned so bytes
// above 127 sort after ASCII. It stops at the first difference or at the shared terminator.
// Example: "abc" against "ABD" differs at 'c' and 'd', giving -1; "ab" against "abc" meets 0
// against 'c', giving -1.
int CString::CompareNoCase(const char* other) const {
  const char* a = s_.c_str();
  const char* b = other ? other : "";
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(Lower(*a));
    const auto cb = static_cast<unsigned char>(Lower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// A negative start clamps to 0; a start at or past the end returns -1 without searching.
int CString::Find(char c, int start) const {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= s_.size()) return -1;
  const auto pos = s_.find(c, static_cast<size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// Unlike the char overload, start may equal the length, so an empty or null `sub` is found there.
// For "abc" with start 3 the result is 3.
int CString::Find(const char* sub, int start) const {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) > s_.size()) return -1;
  const auto pos = s_.find(sub ? sub : "", static_cast<size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char c) const {
  const auto pos = s_.rfind(c);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// A null set is empty and matches nothing, giving -1.
int CString::FindOneOf(const char* chars) const {
  const auto pos = s_.find_first_of(chars ? chars : "");
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// Passes the whole length as the count; substr clips it to what remains after `first`.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

// A negative `first` clamps to 0 and a negative count gives an empty result. A count past the end
// is clipped, so Mid(2, 10) of "hello" is "llo".
CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= GetLength()) return CString();
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

// A count past the length returns the whole string, clipped by substr.
CString CString::Left(int count) const {
  if (count <= 0) return CString();
  return CString(s_.substr(0, static_cast<size_t>(count)));
}

// Right(2) of "hello" starts at 5 - 2 = 3 and gives "lo".
CString CString::Right(int count) const {
  if (count <= 0) return CString();
  if (count >= GetLength()) return *this;
  return CString(s_.substr(s_.size() - static_cast<size_t>(count)));
}

// Returns the longest prefix made only of bytes in `chars`: the whole string when every byte
// belongs, and an empty string when the first byte does not.
CString CString::SpanIncluding(const char* chars) const {
  const auto pos = s_.find_first_not_of(chars ? chars : "");
  return pos == std::string::npos ? *this : CString(s_.substr(0, pos));
}

CString CString::SpanExcluding(const char* chars) const {
  const auto pos = s_.find_first_of(chars ? chars : "");
  return pos == std::string::npos ? *this : CString(s_.substr(0, pos));
}

// Skips delimiters from `start`, returns the run up to the next delimiter, and moves `start` one
// past it; -1 with an empty result marks the end. Example with "a,,b" and ",": start 0 gives "a"
// and start 2; the next call skips to 3, gives "b" and start 5; the next call sets -1.
CString CString::Tokenize(const char* delimiters, int& start) const {
  if (start < 0 || static_cast<size_t>(start) >= s_.size()) {
    start = -1;
    return CString();
  }
  const std::string delims = delimiters ? delimiters : "";
  const auto from = s_.find_first_not_of(delims, static_cast<size_t>(start));
  if (from == std::string::npos) {
    start = -1;
    return CString();
  }
  auto to = s_.find_first_of(delims, from);
  if (to == std::string::npos) to = s_.size();
  start = static_cast<int>(std::min(to + 1, s_.size() + 1));
  return CString(s_.substr(from, to - from));
}

int CString::Replace(char from, char to) {
  int n = 0;
  for (auto& c : s_)
    if (c == from) {
      c = to;
      ++n;
    }
  return n;
}

// Builds the result in a new string, copying each gap and then the replacement for every
// non-overlapping hit, left to right. The search resumes past the hit, so replacement text is
// never rescanned: "aaa" with "aa" becoming "b" gives "ba" and returns 1. An empty `from` or no
// hit leaves s_ untouched.
int CString::Replace(const char* from, const char* to) {
  const std::string f = from ? from : "";
  const std::string t = to ? to : "";
  if (f.empty()) return 0;
  int n = 0;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s_.find(f, pos)) != std::string::npos; pos = hit + f.size(), ++n)
    out.append(s_, pos, hit - pos).append(t);
  if (n == 0) return 0;
  out.append(s_, pos, std::string::npos);
  s_ = std::move(out);
  return n;
}

// Erase-remove; the count is the drop in size.
int CString::Remove(char c) {
  const auto before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), c), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, char c) { return Insert(index, std::string(1, c).c_str()); }

// The index is clamped into 0 to length, so out-of-range positions insert at an end; returns the
// new length.
int CString::Insert(int index, const char* s) {
  if (index < 0) index = 0;
  if (index > GetLength()) index = GetLength();
  s_.insert(static_cast<size_t>(index), s ? s : "");
  return GetLength();
}

// Nothing changes when count is not positive or index is at or past the end; a count past the end
// erases to the end.
int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && IsSpace(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}

// When every byte is in the set, the whole string is erased; a null set trims nothing.
CString& CString::TrimLeft(const char* chars) {
  const auto pos = s_.find_first_not_of(chars ? chars : "");
  s_.erase(0, pos == std::string::npos ? s_.size() : pos);
  return *this;
}

// find_last_not_of gives npos when every byte is in the set, which empties the string.
CString& CString::TrimRight(const char* chars) {
  const auto pos = s_.find_last_not_of(chars ? chars : "");
  s_.resize(pos == std::string::npos ? 0 : pos + 1);
  return *this;
}

// A two-byte array forms a one-character, terminated set for the string overload.
CString& CString::TrimLeft(char c) {
  const char s[2] = {c, 0};
  return TrimLeft(s);
}
CString& CString::TrimRight(char c) {
  const char s[2] = {c, 0};
  return TrimRight(s);
}
// Right is trimmed first, so the left erase shifts fewer bytes; the result is the same in either
// order.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char c) { return TrimRight(c).TrimLeft(c); }
CString& CString::Trim(const char* chars) { return TrimRight(chars).TrimLeft(chars); }
