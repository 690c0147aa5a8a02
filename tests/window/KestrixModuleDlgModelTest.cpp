// The control dialog's logic without a display: switches, buttons, pictures, row lists.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/StringTable.h"
#include "framework/window/KestrixModuleDlgModel.h"

using namespace kestrix::window;

namespace {

// One row of the switch table: a command line and the four flags ParseWindowModeSwitches should
// derive from it.
struct SwitchCase {
  const char* commandLine;
  bool windowMode, autostart, hidden, noLogServer;
};

TEST(WindowModeSwitchesTest, MatchAnywhereInAnyCase) {
  // The cases show a switch is found anywhere as a case-insensitive substring after '-' or '/'. So
  // "-WINDOWED" and "X/CONSOLEY" still set window mode, while bare words without a prefix set
  // nothing. Both "-HIDE" and "-HIDDEN" set hidden, and hidden can be set without window mode.
  const SwitchCase cases[] = {
      {"", false, false, false, false},
      {"-SERVICE -DEBUG", false, false, false, false},
      {"-WINDOW", true, false, false, false},
      {"/window", true, false, false, false},
      {"-console", true, false, false, false},
      {"/CONSOLE", true, false, false, false},
      {"-WINDOWED", true, false, false, false},
      {"X/CONSOLEY", true, false, false, false},
      {"-WINDOW -AUTOSTART", true, true, false, false},
      {"/window /autostart /hide", true, true, true, false},
      {"-WINDOW -HIDDEN", true, false, true, false},
      {"-HIDE", false, false, true, false},
      {"-WINDOW /NOLOGSERVER", true, false, false, true},
      {"-nologserver -autostart -hidden -console", true, true, true, true},
      {"WINDOW AUTOSTART HIDE NOLOGSERVER", false, false, false, false},
  };
  for (const auto& c : cases) {
    // Every flag is compared separately and tagged with the command line, so a failure names the
    // case and the field.
    const WindowModeSwitches s = ParseWindowModeSwitches(c.commandLine);
    EXPECT_EQ(s.windowMode, c.windowMode) << c.commandLine;
    EXPECT_EQ(s.autostart, c.autostart) << c.commandLine;
    EXPECT_EQ(s.hidden, c.hidden) << c.commandLine;
    EXPECT_EQ(s.noLogServer, c.noLogServer) << c.commandLine;
  }
}

TEST(ControlDialogButtonsTest, StatesFollowTheWorker) {
  // Expected states for the three worker states; Busy clears all five flags.
  const ButtonStates stopped{true, false, false, false, true};
  const ButtonStates running{false, true, true, false, true};
  const ButtonStates paused{false, false, false, true, true};
  EXPECT_EQ(StoppedState(), stopped);
  EXPECT_EQ(RunningState(), running);
  EXPECT_EQ(PausedState(), paused);
  EXPECT_EQ(BusyState(), (ButtonStates{false, false, false, false, false}));

  struct Case {
    DlgCommand command;
    bool succeeded;
    ButtonStates expected;
    unsigned int failureId;
  };
  // A command that succeeds lands in its target state, and a failure leaves the state it came
  // from. For example, a failed Pause stays running and a failed Resume stays paused.
  const Case cases[] = {
      {DlgCommand::Start, true, running, IDS_START_THREAD_FAILED},
      {DlgCommand::Start, false, stopped, IDS_START_THREAD_FAILED},
      {DlgCommand::Stop, true, stopped, IDS_STOP_THREAD_FAILED},
      {DlgCommand::Stop, false, running, IDS_STOP_THREAD_FAILED},
      {DlgCommand::Pause, true, paused, IDS_PAUSE_THREAD_FAILED},
      {DlgCommand::Pause, false, running, IDS_PAUSE_THREAD_FAILED},
      {DlgCommand::Resume, true, running, IDS_RESUME_THREAD_FAILED},
      {DlgCommand::Resume, false, paused, IDS_RESUME_THREAD_FAILED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatesAfter(c.command, c.succeeded), c.expected)
        << static_cast<int>(c.command) << " succeeded=" << c.succeeded;
    // The failure message id depends only on the command, not on whether it succeeded.
    EXPECT_EQ(FailureMessageId(c.command), c.failureId);
    // Whatever happened, the dialog can still be closed.
    EXPECT_TRUE(StatesAfter(c.command, c.succeeded).close);
  }
}

TEST(ControlDialogPicturesTest, TraceModesAndLogEventTypes) {
  // Trace modes 0, 1 and 2 get their own pictures, and any other mode, negative included, falls
  // back to the info picture.
  const std::pair<int, int> traces[] = {
      {0, SuccessPicture}, {1, WarningPicture}, {2, ErrorPicture},
      {3, InfoPicture},    {4, InfoPicture},    {-1, InfoPicture},
  };
  for (auto [mode, picture] : traces) EXPECT_EQ(TracePicture(mode), picture) << mode;
  // Pins the picture indices themselves, so reordering the constants breaks this test.
  EXPECT_EQ(SuccessPicture, 3);
  EXPECT_EQ(WarningPicture, 0);
  EXPECT_EQ(ErrorPicture, 1);
  EXPECT_EQ(InfoPicture, 2);

  // Message events and an unlisted type value both map to picture 5, not to the info picture's
  // index 2.
  const std::pair<CLogEntry::EventType, int> logs[] = {
      {CLogEntry::SuccessEvent, 3},
      {CLogEntry::WarningEvent, 0},
      {CLogEntry::ErrorEvent, 1},
      {CLogEntry::MessageEvent, 5},
      {static_cast<CLogEntry::EventType>(3), 5},
  };
  for (auto [type, picture] : logs) EXPECT_EQ(LogPicture(type), picture) << type;
}

TEST(ControlDialogRowsTest, FullListDropsItsOldestRow) {
  // Both list capacities must behave the same way.
  for (std::size_t max : {kTraceListRows, kLogListRows}) {
    RowListModel list(max);
    for (std::size_t i = 1; i <= max; ++i)
      EXPECT_EQ(list.Add({"00:00:00", InfoPicture, CString(std::to_string(i))}), 0u);
    EXPECT_EQ(list.Count(), max);
    // With rows "1".."max" present, adding "next" drops "1" and adding "last" drops "2", so row 0
    // becomes "3" and the new rows sit at the end.
    EXPECT_EQ(list.Add({"00:00:01", ErrorPicture, "next"}), 1u);
    EXPECT_EQ(list.Add({"00:00:02", NoPicture, "last"}), 1u);
    ASSERT_EQ(list.Count(), max);
    EXPECT_EQ(list.Row(0).text, "3");
    EXPECT_EQ(list.Row(max - 2).text, "next");
    EXPECT_EQ(list.Row(max - 2).picture, ErrorPicture);
    EXPECT_EQ(list.Row(max - 1).text, "last");
    EXPECT_EQ(list.Row(max - 1).time, "00:00:02");
  }
  // Pins the two capacities used above.
  EXPECT_EQ(kTraceListRows, 64u);
  EXPECT_EQ(kLogListRows, 512u);
}

TEST(ControlDialogRowsTest, RowCarriesLocalTimeOfDay) {
  // The time is zero-padded to two digits per field: 7, 5, 9 becomes "07:05:09".
  const ListRow row = MakeRow(CTime(2026, 12, 12, 7, 5, 9), SuccessPicture, "Connected");
  EXPECT_EQ(row.time, "07:05:09");
  EXPECT_EQ(row.picture, SuccessPicture);
  EXPECT_EQ(row.text, "Connected");
}

TEST(ControlDialogRowsTest, PendingRowsFromManyThreadsStayBoundedAndOrdered) {
  PendingRows pending(64);
  // Push returns true only when the queue was empty before, telling the caller to wake the dialog.
  // Later pushes are still stored but return false.
  EXPECT_TRUE(pending.Push({"t", InfoPicture, "first"}));
  EXPECT_FALSE(pending.Push({"t", InfoPicture, "second"}));
  auto taken = pending.Take();
  // Take drains everything in push order and leaves the queue empty.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "first");
  EXPECT_TRUE(pending.Take().empty());
  EXPECT_TRUE(pending.Push({"t", InfoPicture, "again"}));  // empty again: wake the dialog
  pending.Take();

  // 4 threads × 200 rows is 800 pushes into a capacity of 64, so exactly 64 remain. Each value
  // encodes its thread as n / 1000 and its index as n % 1000.
  constexpr int kThreads = 4, kRowsEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&pending, t] {
      for (int i = 0; i < kRowsEach; ++i) pending.Push({"t", InfoPicture, CString(std::to_string(t * 1000 + i))});
    });
  for (auto& th : threads) th.join();
  taken = pending.Take();
  ASSERT_EQ(taken.size(), 64u);
  // Each thread's rows keep their order, and the very last row of some thread survives.
  int last[kThreads] = {-1, -1, -1, -1};
  bool someLast = false;
  for (const auto& row : taken) {
    const int n = std::stoi(row.text.str());
    // Indices strictly rising per thread prove order is kept and no row appears twice.
    EXPECT_GT(n % 1000, last[n / 1000]);
    last[n / 1000] = n % 1000;
    // Index 199 surviving shows the newest rows are kept and the oldest dropped.
    someLast = someLast || n % 1000 == kRowsEach - 1;
  }
  EXPECT_TRUE(someLast);
}

TEST(ControlDialogTextsTest, ColumnsMenuAndAboutBox) {
  // Pins the widths for these inputs: 50 gives 80 and 7 gives 1792.
  EXPECT_EQ(TimeColumnWidth(50), 80);
  EXPECT_EQ(MessageColumnWidth(7), 1792);
  EXPECT_EQ(AboutMenuText("&About", "Pella Vox Indexing Service"), "&About Pella Vox Indexing Service");
  // An empty menu text stays empty rather than becoming just the module name.
  EXPECT_EQ(AboutMenuText("", "Module"), "");
  // The caption drops the '&' marker and joins the module name with a space.
  EXPECT_EQ(AboutCaption("&About", "Module"), "About Module");
  EXPECT_EQ(WrittenByLine("Team"), "Written by Team");
  EXPECT_EQ(LibraryVersionLine("2.0.0"), "Kestrix.Dll Version 2.0.0");
}

}  // namespace
