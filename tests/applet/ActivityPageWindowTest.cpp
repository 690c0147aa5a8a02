// The Activity page under X: following the service's log, and holding still for the user.
#include "AppletWindowFixture.h"

namespace applet_window_test {
namespace {

class ActivityPageWindowTest : public AppletWindowTest {};

TEST_F(ActivityPageWindowTest, FollowsAGrowingLogUntilAnItemIsExpanded) {
  const fs::path log = env_.Root() / "logs" / "PXIndexing.log";
  InstallWithLog(log);
  const auto append = [&](const std::string& text) { AppendLogLine(text); };
  append("Starting...");
  append(":sub: detail");

  OpenAndDrive([&](wxDialog* dialog) {
    auto* activityTree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    auto* errorTree = Get<wxTreeCtrl>(dialog, IDC_ERROR_TREE);
    wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
    EXPECT_EQ(Items(activityTree),
              (std::vector<std::string>{"10/12/26, 10:00:00 Starting...", "  10/12/26, 10:00:00  detail"}));

    append("Parameters Loaded Successfully");
    append(":error: Catalogues path is not valid");
    FireTimer(page);
    EXPECT_EQ(Items(activityTree).back(), "10/12/26, 10:00:00 Parameters Loaded Successfully");
    EXPECT_EQ(Items(errorTree), (std::vector<std::string>{"10/12/26, 10:00:00  Catalogues path is not valid"}));
    EXPECT_EQ(activityTree->GetItemText(activityTree->GetSelection()),
              "10/12/26, 10:00:00 Parameters Loaded Successfully");

    // Expanding an item holds the page still: the user is reading.
    wxTreeItemIdValue cookie;
    activityTree->Expand(activityTree->GetFirstChild(activityTree->GetRootItem(), cookie));
    append("later line");
    FireTimer(page);
    EXPECT_EQ(Items(activityTree).size(), 3u);

    // Refresh reads again and follows once more.
    Click(dialog, IDC_REFRESH);
    EXPECT_EQ(Items(activityTree).back(), "10/12/26, 10:00:00 later line");
    append("after refresh");
    FireTimer(page);
    EXPECT_EQ(Items(activityTree).back(), "10/12/26, 10:00:00 after refresh");

    // Another file chosen in the edit is read only once the settings are saved.
    const fs::path other = env_.Root() / "logs" / "other.log";
    std::ofstream(other, std::ios::binary) << "11/12/2026, 09:00:00\tin the other file\r\n";
    Get<wxTextCtrl>(dialog, IDC_LOG_PATH)->SetValue(other.string());
    FireTimer(page);
    EXPECT_EQ(Items(activityTree).back(), "10/12/26, 10:00:00 after refresh");
    AnswerNextMessage(wxID_NO);
    Click(dialog, IDC_SAVE);
    FireTimer(page);
    EXPECT_EQ(Items(activityTree), (std::vector<std::string>{"11/12/26, 09:00:00 in the other file"}));

    LetItPaint(dialog);
    EXPECT_GT(Spread(TakeScreenshot("applet-activity-page.png")), 0.01);
  });
}

TEST_F(ActivityPageWindowTest, OpenedOnALongLogThePageFollowsNewLines) {
  const fs::path log = env_.Root() / "PXIndexing.log";
  InstallWithLog(log);
  const auto append = [&](const std::string& text) { AppendLogLine(text); };
  for (int i = 0; i < 40; ++i) append("line " + std::to_string(i));

  OpenAndDrive([&](wxDialog* dialog) {
    auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
    LetItPaint(dialog);  // the first layout of the trees, with the scrolling it makes
    append("a new line");
    FireTimer(page);
    EXPECT_EQ(Items(tree).size(), 41u);
    EXPECT_EQ(Items(tree).back(), "10/12/26, 10:00:00 a new line");
  });
}

TEST_F(ActivityPageWindowTest, ScrollingAwayFromTheEndHoldsThePageAndScrollingBackResumes) {
  const fs::path log = env_.Root() / "PXIndexing.log";
  InstallWithLog(log);
  const auto append = [&](const std::string& text) { AppendLogLine(text); };
  for (int i = 0; i < 80; ++i) append("line " + std::to_string(i));

  OpenAndDrive([&](wxDialog* dialog) {
    auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
    // The user turns the mouse wheel over the tree: the tree hears of the wheel, then
    // the toolkit scrolls it (to the start, or to the end).
    const auto wheel = [&](int notches) {
      wxMouseEvent event(wxEVT_MOUSEWHEEL);
      event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
      event.m_wheelDelta = 120;
      event.m_linesPerAction = 3;
      event.m_wheelRotation = 120 * notches;
      event.SetEventObject(tree);
      tree->GetEventHandler()->ProcessEvent(event);
      tree->Scroll(0, notches > 0 ? 0 : tree->GetScrollRange(wxVERTICAL));
      LetItPaint(dialog);  // the page looks where the tree stands once it has scrolled
    };
    LetItPaint(dialog);
    ASSERT_GT(tree->GetScrollRange(wxVERTICAL), tree->GetScrollThumb(wxVERTICAL)) << "the tree must scroll";

    wheel(40);
    append("while the user reads");
    FireTimer(page);
    EXPECT_EQ(Items(tree).size(), 80u);

    wheel(-40);
    FireTimer(page);
    EXPECT_EQ(Items(tree).size(), 81u);
    EXPECT_EQ(Items(tree).back(), "10/12/26, 10:00:00 while the user reads");
  });
}

// What the service may leave in its log between two reads: NUL bytes (a block not yet
// written when the machine stopped) and a line cut in the middle of its writing.
TEST_F(ActivityPageWindowTest, TheLogIsFollowedPastNulBytesAndHalfWrittenLines) {
  struct Case {
    const char* name;
    std::string between;  // written after the first line
    std::string after;    // written next, then read
    std::vector<std::string> activity;
    std::vector<std::string> errors;
  };
  const std::string date = "10/12/2026, 10:00:00\t";
  const Case cases[] = {
      {"NUL bytes after the last line",
       std::string(16, '\0'),
       date + "after the gap\r\n",
       {"10/12/26, 10:00:00 first", "10/12/26, 10:00:00 after the gap"},
       {}},
      {"an error line read half-written",
       date + ":err",
       "or: Catalogues path is not valid\r\n",
       {"10/12/26, 10:00:00 first"},
       {"10/12/26, 10:00:00  Catalogues path is not valid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (log_.empty()) InstallWithLog(env_.Root() / "PXIndexing.log");
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << date << "first\r\n";
    OpenAndDrive([&](wxDialog* dialog) {
      wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
      std::ofstream(log_, std::ios::binary | std::ios::app) << c.between;
      FireTimer(page);
      std::ofstream(log_, std::ios::binary | std::ios::app) << c.after;
      FireTimer(page);
      FireTimer(page);
      EXPECT_EQ(Items(Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE)), c.activity);
      EXPECT_EQ(Items(Get<wxTreeCtrl>(dialog, IDC_ERROR_TREE)), c.errors);
    });
  }
}

// The newest line of the log, the last item of the tree.
wxTreeItemId LastItem(wxTreeCtrl* tree) {
  wxTreeItemId last = tree->GetLastChild(tree->GetRootItem());
  while (last.IsOk() && tree->IsExpanded(last) && tree->GetLastChild(last).IsOk()) last = tree->GetLastChild(last);
  return last;
}

TEST_F(ActivityPageWindowTest, DuringABurstTheNewestLineStaysInView) {
  const fs::path log = env_.Root() / "PXIndexing.log";
  InstallWithLog(log);
  for (int i = 0; i < 10; ++i) AppendLogLine("line " + std::to_string(i));

  OpenAndDrive([&](wxDialog* dialog) {
    auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
    LetItPaint(dialog);
    int next = 10;
    for (int round = 0; round < 6; ++round) {
      for (int i = 0; i < 7; ++i) AppendLogLine("line " + std::to_string(next++));
      FireTimer(page);
      LetItPaint(dialog);
      const wxTreeItemId last = LastItem(tree);
      ASSERT_TRUE(last.IsOk());
      EXPECT_EQ(tree->GetItemText(last), "10/12/26, 10:00:00 line " + std::to_string(next - 1));
      EXPECT_TRUE(tree->IsVisible(last)) << "round " << round;
      // Scrolled to the end may leave the position one unit short of the limit.
      EXPECT_GE(tree->GetScrollPos(wxVERTICAL) + tree->GetScrollThumb(wxVERTICAL), tree->GetScrollRange(wxVERTICAL) - 1)
          << "round " << round;
    }
  });
}

// A click on an older line in view (to read an error line, say) does not hold the page:
// the lines written next still appear. Real pointer input (XTest).
TEST_F(ActivityPageWindowTest, AClickOnAnOlderLineDoesNotStopNewLines) {
  const fs::path log = env_.Root() / "PXIndexing.log";
  InstallWithLog(log);
  for (int i = 0; i < 80; ++i) AppendLogLine("line " + std::to_string(i));

  OpenAndDrive([&](wxDialog* dialog) {
    auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
    LetItPaint(dialog);
    wxTreeItemId older = LastItem(tree);
    for (int i = 0; i < 3; ++i) older = tree->GetPrevSibling(older);
    ASSERT_TRUE(older.IsOk());
    ASSERT_TRUE(tree->IsVisible(older));
    wxRect place;
    ASSERT_TRUE(tree->GetBoundingRect(older, place, true));
    wxUIActionSimulator input;
    input.MouseMove(tree->ClientToScreen(place.GetPosition() + wxPoint(place.GetWidth() / 2, place.GetHeight() / 2)));
    LetItPaint(dialog);
    input.MouseClick();
    for (int i = 0; i < 200 && tree->GetSelection() != older; ++i) LetItPaint(dialog);
    ASSERT_EQ(tree->GetSelection(), older);

    for (int i = 0; i < 6; ++i) AppendLogLine("written after the click " + std::to_string(i));
    FireTimer(page);
    LetItPaint(dialog);
    EXPECT_EQ(Items(tree).size(), 86u);
    EXPECT_EQ(Items(tree).back(), "10/12/26, 10:00:00 written after the click 5");
    EXPECT_TRUE(tree->IsVisible(LastItem(tree)));
  });
}

// A key that scrolls the tree away from its end (Home) holds the page still: the user's
// line and view stay, also when the log grows; End scrolls back and follows again.
TEST_F(ActivityPageWindowTest, AKeyThatScrollsAwayHoldsThePageAndEndFollowsAgain) {
  const fs::path log = env_.Root() / "PXIndexing.log";
  InstallWithLog(log);
  for (int i = 0; i < 80; ++i) AppendLogLine("line " + std::to_string(i));
  const auto key = [](wxTreeCtrl* tree, int code) {
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = code;
    down.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(down);
    wxKeyEvent ch(wxEVT_CHAR);
    ch.m_keyCode = code;
    ch.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(ch);
  };

  OpenAndDrive([&](wxDialog* dialog) {
    auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
    LetItPaint(dialog);
    tree->SetFocus();
    key(tree, WXK_HOME);
    LetItPaint(dialog);
    const wxTreeItemId chosen = tree->GetSelection();
    ASSERT_TRUE(chosen.IsOk());
    ASSERT_NE(chosen, LastItem(tree));
    const int position = tree->GetScrollPos(wxVERTICAL);

    FireTimer(page);  // nothing written
    LetItPaint(dialog);
    EXPECT_EQ(tree->GetSelection(), chosen);
    EXPECT_EQ(tree->GetScrollPos(wxVERTICAL), position);

    AppendLogLine("while the user reads");
    FireTimer(page);
    LetItPaint(dialog);
    EXPECT_EQ(tree->GetSelection(), chosen);
    EXPECT_EQ(tree->GetScrollPos(wxVERTICAL), position);
    EXPECT_EQ(Items(tree).size(), 80u);

    key(tree, WXK_END);
    LetItPaint(dialog);
    AppendLogLine("followed again");
    FireTimer(page);
    LetItPaint(dialog);
    EXPECT_EQ(tree->GetItemText(tree->GetSelection()), "10/12/26, 10:00:00 followed again");
  });
}

}  // namespace
}  // namespace applet_window_test
