// The framework's log record: one fixed 224-byte little-endian record that is also its
// own serialised form, with its dash- and tab-separated text forms.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/types.h"

class CLogEntry {
 public:
  // These numbers are what gets stored at kEventTypeID and what the text forms print. Changing a
  // value changes both stored and printed records.
  enum EventType { MessageEvent = 0, SuccessEvent = 1, WarningEvent = 2, ErrorEvent = 4 };
  enum LogType { MessageLog = 1, StatusLog = 2 };

  static const char* const NoJobID;   // "NO_JOB"
  static const char* const NoUserID;  // "NO_USER"

  // Zero-filled: a sound start until something fills the record.
  CLogEntry();
  CLogEntry(const CLogEntry& other);
  // data must hold at least kSize bytes, which are copied as they are.
  explicit CLogEntry(char* data);
  CLogEntry(short processorID, long moduleID, long channelID, const char* jobID, const char* jobSubID,
            const char* userID, const char* message, CLogEntry::EventType eventType, CLogEntry::LogType logType,
            short level, short severity);
  virtual ~CLogEntry();
  CLogEntry operator=(const CLogEntry& other);

  // Serialize exposes exactly this many bytes and DeSerialize copies exactly this many.
  static int GetDataSize() { return kSize; }
  char* Serialize() const;
  void DeSerialize(const char* data);
  // Forwards a writable buffer to the const overload, which copies kSize bytes.
  void DeSerialize(char* data) { DeSerialize(static_cast<const char*>(data)); }
  void Clear();
  // Returns TRUE or FALSE as an int.
  int IsCleared() const;

  void SetConfigurationData(short processorID, long moduleID);
  void SetData(long channelID, const char* jobID, const char* jobSubID, const char* userID, const char* message,
               CLogEntry::EventType eventType, CLogEntry::LogType logType, short level, short severity,
               CTime timeStamp);

  CTime GetTimeStamp() const;
  short GetProcessorID() const;
  long GetModuleID() const;
  long GetChannelID() const;
  short GetEventTypeID() const;
  short GetSeverity() const;
  short GetLevel() const;
  short GetLogTypeID() const;
  char* GetJobID() const;
  char* GetJobSubID() const;
  char* GetUserID() const;
  // Each text getter points into the record. The pointer stays valid while the entry lives, and
  // the next SetData or DeSerialize overwrites what it points at.
  char* GetMessageA() const;

  CString AsString() const;
  CString AsTabDelimitedString() const;

  // The fields end at kMessage + 128 = 220, leaving the last four bytes unused. Changing kSize
  // changes the size of every serialised record.
  static constexpr int kSize = 224;

 private:
  // Byte offsets of the record's fields.
  enum Offset {
    // The fields are packed with no gap except bytes 10-11. Each text field's size is written out
    // in LogEntry.cpp's SetData and Format calls, so moving an offset means updating those sizes
    // too.
    kTimeStamp = 0,
    kProcessorID = 8,
    kModuleID = 12,
    kChannelID = 16,
    kEventTypeID = 20,
    kSeverity = 22,
    kLevel = 24,
    kLogTypeID = 26,
    kUserID = 28,
    kJobID = 60,
    kJobSubID = 76,
    kMessage = 92
  };
  CString Format(const char* timeFormat, const char* fieldFormat) const;
  // Declared mutable so that const members such as Serialize and the text getters can return
  // writable pointers into it.
  mutable unsigned char m_Record[kSize];
};
