// The 224-byte log record: layout, cut texts, round trip and the two text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/LogEntry.h"

namespace {

// Reads a T at a byte offset of the serialized record. memcpy keeps an unaligned offset from being
// a problem.
template <typename T>
T At(const CLogEntry& e, int offset) {
  T v;
  std::memcpy(&v, e.Serialize() + offset, sizeof v);
  return v;
}

// A fixed entry for processor 3 and module 1001, shared by the copy test and the text test.
CLogEntry Sample(CTime when) {
  CLogEntry e;
  e.SetConfigurationData(3, 1001);
  e.SetData(0, "NO_JOB", "", "NO_USER", "Disk full", CLogEntry::ErrorEvent, CLogEntry::StatusLog, 0, 0, when);
  return e;
}

TEST(LogEntryTest, FieldsLieAtTheirOffsets) {
  EXPECT_EQ(CLogEntry::GetDataSize(), 224);
  CLogEntry e;
  // 70000 does not fit in 16 bits; it is read back whole as a 32-bit value at offset 12.
  e.SetConfigurationData(-2, 70000);
  e.SetData(-5, "JOB", "SUB", "USER", "MSG", CLogEntry::WarningEvent, CLogEntry::MessageLog, 7, 9, CTime(1234567890));
  // Layout of the record: time (8 bytes) at 0, processor at 8, two zero bytes at 10, module at 12,
  // the first SetData value at 16, then the event type, severity, level and log type as 16-bit
  // values at 20 to 26. The user, job, sub and message texts follow at 28, 60, 76 and 92, with a
  // zero 32-bit value at 220.
  EXPECT_EQ(At<int64_t>(e, 0), 1234567890);
  EXPECT_EQ(At<int16_t>(e, 8), -2);
  EXPECT_EQ(At<int16_t>(e, 10), 0);
  EXPECT_EQ(At<int32_t>(e, 12), 70000);
  EXPECT_EQ(At<int32_t>(e, 16), -5);
  EXPECT_EQ(At<int16_t>(e, 20), 2);
  EXPECT_EQ(At<int16_t>(e, 22), 9);
  EXPECT_EQ(At<int16_t>(e, 24), 7);
  EXPECT_EQ(At<int16_t>(e, 26), 1);
  EXPECT_STREQ(e.Serialize() + 28, "USER");
  EXPECT_STREQ(e.Serialize() + 60, "JOB");
  EXPECT_STREQ(e.Serialize() + 76, "SUB");
  EXPECT_STREQ(e.Serialize() + 92, "MSG");
  EXPECT_EQ(At<int32_t>(e, 220), 0);
  EXPECT_EQ(e.GetTimeStamp().GetTime(), 1234567890);
  EXPECT_EQ(e.GetLevel(), 7);
  EXPECT_EQ(e.GetSeverity(), 9);
}

struct CutCase {
  const char* field;
  size_t given;
  size_t kept;
};

class LogEntryCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LogEntryCutTest, LongTextsKeepTheirTerminator) {
  const CutCase& c = GetParam();
  std::string text(c.given, 'x');
  std::string field = c.field;
  CLogEntry e;
  e.SetData(0, field == "job" ? text.c_str() : "", field == "sub" ? text.c_str() : "",
            field == "user" ? text.c_str() : "", field == "message" ? text.c_str() : "", CLogEntry::MessageEvent,
            CLogEntry::MessageLog, 0, 0, CTime(0));
  const char* stored = field == "job"    ? e.GetJobID()
                       : field == "sub"  ? e.GetJobSubID()
                       : field == "user" ? e.GetUserID()
                                         : e.GetMessageA();
  // Each text field keeps its size minus one byte for the terminator: message 128 bytes keeps 127,
  // user 32 keeps 31, and job and sub 16 each keep 15.
  EXPECT_EQ(std::strlen(stored), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Fields, LogEntryCutTest,
                         ::testing::Values(CutCase{"message", 200, 127}, CutCase{"user", 31, 31},
                                           CutCase{"user", 32, 31}, CutCase{"job", 40, 15}, CutCase{"sub", 16, 15}));

TEST(LogEntryTest, ClearSerializeAndCopyAreByteExact) {
  CLogEntry e;
  e.Clear();
  EXPECT_TRUE(e.IsCleared());
  CLogEntry filled = Sample(CTime(1000));
  EXPECT_FALSE(filled.IsCleared());
  // Building from the serialized bytes and assigning both reproduce all 224 bytes.
  CLogEntry copy(filled.Serialize());
  EXPECT_EQ(std::memcmp(copy.Serialize(), filled.Serialize(), 224), 0);
  CLogEntry assigned;
  assigned = filled;
  EXPECT_EQ(std::memcmp(assigned.Serialize(), filled.Serialize(), 224), 0);
  CLogEntry all(3, 1001, 0, "J", "S", "U", "M", CLogEntry::SuccessEvent, CLogEntry::MessageLog, 1, 2);
  EXPECT_EQ(all.GetProcessorID(), 3);
  EXPECT_EQ(all.GetModuleID(), 1001);
  EXPECT_STREQ(all.GetMessageA(), "M");
}

TEST(LogEntryTest, TextFormsPadAndSeparate) {
  CTime when(2024, 3, 4, 14, 5, 9);
  CLogEntry e = Sample(when);
  // Numbers are zero-padded to fixed widths. Job, sub and user are padded with spaces to 16, 16
  // and 32 characters, each field is followed by "-", and ">" comes before the message.
  std::string expected = "14:05:09-0003-1001-0000-002-04-000-00-NO_JOB" + std::string(10, ' ') + "-" +
                         std::string(16, ' ') + "-NO_USER" + std::string(25, ' ') + ">Disk full";
  EXPECT_EQ(std::string(e.AsString()), expected);
  // The tab form uses the same padding, with a tab in place of both "-" and ">".
  std::string tabbed = "14:05:09\t0003\t1001\t0000\t002\t04\t000\t00\tNO_JOB" + std::string(10, ' ') + "\t" +
                       std::string(16, ' ') + "\tNO_USER" + std::string(25, ' ') + "\tDisk full";
  EXPECT_EQ(std::string(e.AsTabDelimitedString()), tabbed);

  e.SetData(-5, "", "", "", "", CLogEntry::MessageEvent, CLogEntry::MessageLog, 0, 0, when);
  // A negative value keeps its sign inside the width: -5 prints as -005, which gives a double dash
  // after the module.
  EXPECT_NE(std::string(e.AsString()).find("-1001--005-"), std::string::npos);
  EXPECT_NE(std::string(e.AsTabDelimitedString()).find("\t1001\t-005\t"), std::string::npos);
}

}  // namespace
