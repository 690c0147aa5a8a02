// The application event log: syslog with the event source as identity and the event
// type as level, plus a file sink for tests and hosts without a syslog daemon.
//
// The file sink is used when $VELTRANE_EVENTLOG_FILE names a file: one line per event,
// "<local time>\t<source>\t<type>\t<event id>\t<string 1>\t<string 2>...", where type is
// ERROR, WARNING, INFORMATION, AUDIT_SUCCESS or AUDIT_FAILURE, and a backslash, tab, CR
// or LF inside a string is written as \\, \t, \r or \n. A link in the file's place, or a
// file that another user (not root) owns, is not written to.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

struct EventSourceData;
using HEVENTSOURCE = EventSourceData*;

// serverName: null, "" or this host; another machine cannot be reached (null result).
HEVENTSOURCE RegisterEventSource(const char* serverName, const char* sourceName);
BOOL ReportEvent(HEVENTSOURCE source, WORD type, WORD category, DWORD eventID, const void* userSid, WORD numStrings,
                 DWORD dataSize, const char** strings, const void* rawData);
BOOL DeregisterEventSource(HEVENTSOURCE source);

namespace platform::eventlog {

// One event, written to syslog and to the file sink when one is set.
bool Report(const std::string& source, WORD type, DWORD eventID, const std::vector<std::string>& strings);

// The file sink's escaping undone, for readers of the file.
std::string Unescape(const std::string& field);

}  // namespace platform::eventlog
