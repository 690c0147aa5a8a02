// The framework's 224-byte log record and its text forms.
#include "framework/LogEntry.h"

#include <cstring>

// Sentinel texts for callers with no job or user. Nothing in this file writes them by itself, so a
// record carries them only when a caller passes them in.
const char* const CLogEntry::NoJobID = "NO_JOB";
const char* const CLogEntry::NoUserID = "NO_USER";

namespace {

// Copying through memcpy, rather than casting a pointer, keeps the read valid at any offset of the
// byte array. The value comes out in host byte order.
template <typename T>
T Get(const unsigned char* record, int offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);  // the host is little-endian
  return value;
}

template <typename T>
void Put(unsigned char* record, int offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// Zeroes the whole field first, so a shorter new value leaves no bytes of an older one, and copies
// at most size - 1 bytes, so the last byte stays 0. Example: size 16 and a 20-character job id
// keep its first 15 characters plus a terminator. A null text leaves the field all zero.
void PutText(unsigned char* record, int offset, int size, const char* text) {
  std::memset(record + offset, 0, static_cast<size_t>(size));
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(record + offset, text, n);
}

}  // namespace

static_assert(sizeof(short) == 2 && sizeof(int) == 4, "the record layout needs 16- and 32-bit integers");

CLogEntry::CLogEntry() { Clear(); }

// A byte copy is a full copy, because every value, text fields included, lives inline in the
// record.
CLogEntry::CLogEntry(const CLogEntry& other) { std::memcpy(m_Record, other.m_Record, kSize); }

// Reads exactly kSize bytes from data, so data must point to at least 224 readable bytes. No
// terminator or value is checked.
CLogEntry::CLogEntry(char* data) { DeSerialize(static_cast<const char*>(data)); }

CLogEntry::CLogEntry(short processorID, long moduleID, long channelID, const char* jobID, const char* jobSubID,
                     const char* userID, const char* message, CLogEntry::EventType eventType,
                     CLogEntry::LogType logType, short level, short severity) {
  // Clearing first keeps the bytes that no setter touches at zero: bytes 10-11, between processor
  // and module IDs, and bytes 220-223, after the 128-byte message that starts at 92.
  Clear();
  SetConfigurationData(processorID, moduleID);
  SetData(channelID, jobID, jobSubID, userID, message, eventType, logType, level, severity, CTime::GetCurrentTime());
}

CLogEntry::~CLogEntry() = default;

CLogEntry CLogEntry::operator=(const CLogEntry& other) {
  if (this != &other) std::memcpy(m_Record, other.m_Record, kSize);
  return *this;
}

// Returns a pointer into the entry's own buffer, not a copy. The bytes stay valid only while the
// entry lives, and they change with later setters or DeSerialize.
char* CLogEntry::Serialize() const { return reinterpret_cast<char*>(m_Record); }

void CLogEntry::DeSerialize(const char* data) { std::memcpy(m_Record, data, kSize); }

void CLogEntry::Clear() { std::memset(m_Record, 0, kSize); }

int CLogEntry::IsCleared() const {
  // TRUE only when all 224 bytes are zero, as after Clear. Any set field, even a timestamp alone,
  // makes it FALSE.
  for (unsigned char b : m_Record)
    if (b != 0) return FALSE;
  return TRUE;
}

void CLogEntry::SetConfigurationData(short processorID, long moduleID) {
  Put<int16_t>(m_Record, kProcessorID, processorID);
  // A long module id is narrowed to int32_t, so only values that fit 32 bits read back unchanged.
  Put<int32_t>(m_Record, kModuleID, static_cast<int32_t>(moduleID));
}

void CLogEntry::SetData(long channelID, const char* jobID, const char* jobSubID, const char* userID,
                        const char* message, CLogEntry::EventType eventType, CLogEntry::LogType logType, short level,
                        short severity, CTime timeStamp) {
  // Each text field is rewritten in full, and a null pointer blanks it. Processor and module IDs
  // are left as SetConfigurationData put them.
  PutText(m_Record, kUserID, 32, userID);
  PutText(m_Record, kJobID, 16, jobID);
  PutText(m_Record, kJobSubID, 16, jobSubID);
  PutText(m_Record, kMessage, 128, message);
  Put<int32_t>(m_Record, kChannelID, static_cast<int32_t>(channelID));
  Put<int16_t>(m_Record, kLevel, level);
  Put<int16_t>(m_Record, kEventTypeID, static_cast<int16_t>(eventType));
  Put<int16_t>(m_Record, kLogTypeID, static_cast<int16_t>(logType));
  Put<int16_t>(m_Record, kSeverity, severity);
  // Stored as int64_t at offset 0; GetTimeStamp turns it back into a CTime.
  Put<int64_t>(m_Record, kTimeStamp, timeStamp.GetTime());
}

CTime CLogEntry::GetTimeStamp() const { return CTime(static_cast<std::time_t>(Get<int64_t>(m_Record, kTimeStamp))); }
short CLogEntry::GetProcessorID() const { return Get<int16_t>(m_Record, kProcessorID); }
long CLogEntry::GetModuleID() const { return Get<int32_t>(m_Record, kModuleID); }
long CLogEntry::GetChannelID() const { return Get<int32_t>(m_Record, kChannelID); }
short CLogEntry::GetEventTypeID() const { return Get<int16_t>(m_Record, kEventTypeID); }
short CLogEntry::GetSeverity() const { return Get<int16_t>(m_Record, kSeverity); }
short CLogEntry::GetLevel() const { return Get<int16_t>(m_Record, kLevel); }
short CLogEntry::GetLogTypeID() const { return Get<int16_t>(m_Record, kLogTypeID); }
// A record filled from outside may lack the terminators: the last byte of each field
// is kept zero by SetData, and the text getters rely on the record staying alive.
char* CLogEntry::GetJobID() const { return reinterpret_cast<char*>(m_Record + kJobID); }
char* CLogEntry::GetJobSubID() const { return reinterpret_cast<char*>(m_Record + kJobSubID); }
char* CLogEntry::GetUserID() const { return reinterpret_cast<char*>(m_Record + kUserID); }
char* CLogEntry::GetMessageA() const { return reinterpret_cast<char*>(m_Record + kMessage); }

CString CLogEntry::Format(const char* timeFormat, const char* fieldFormat) const {
  // Fields are copied out with their size as the bound, so a record read from
  // elsewhere without terminators cannot make the text form read past a field.
  auto text = [this](int offset, int size) {
    return std::string(reinterpret_cast<const char*>(m_Record + offset),
                       strnlen(reinterpret_cast<const char*>(m_Record + offset), static_cast<size_t>(size)));
  };
  CString fields;
  // Each number is passed as int to match the %d conversions. The texts follow in the order the
  // callers' formats expect: job id, sub id, user id, message.
  fields.Format(fieldFormat, static_cast<int>(GetProcessorID()), static_cast<int>(GetModuleID()),
                static_cast<int>(GetChannelID()), static_cast<int>(GetLogTypeID()), static_cast<int>(GetEventTypeID()),
                static_cast<int>(GetLevel()), static_cast<int>(GetSeverity()), text(kJobID, 16).c_str(),
                text(kJobSubID, 16).c_str(), text(kUserID, 32).c_str(), text(kMessage, 128).c_str());
  // The time part comes first; the separator after it is part of timeFormat.
  return GetTimeStamp().Format(timeFormat) + fields;
}

CString CLogEntry::AsString() const {
  // Example: processor 3, module 12, channel 5, log type 1, event type 2, level 4 and severity 1
  // give "0003-0012-0005-001-02-004-01-" after the time. Then come the job id and sub id, each
  // padded to 16 characters, and the user id, padded to 32, with '>' before the message.
  return Format("%H:%M:%S-", "%04d-%04d-%04d-%03d-%02d-%03d-%02d-%-16s-%-16s-%-32s>%s");
}

CString CLogEntry::AsTabDelimitedString() const {
  // Same fields and widths as AsString, but separated by tabs, with a tab instead of '>' before
  // the message.
  return Format("%H:%M:%S\t", "%04d\t%04d\t%04d\t%03d\t%02d\t%03d\t%02d\t%-16s\t%-16s\t%-32s\t%s");
}
