// The applet's configuration dialog under X: its fields, Save, Escape and its messages.
#include "AppletWindowFixture.h"

#include "platform/registry.h"

#include <gtk/gtk.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace applet_window_test {
namespace {

class ToolkitEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { AppletWindowTest::EndToolkit(); }
};
const ::testing::Environment* const kToolkit = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

TEST_F(AppletWindowTest, OpensOnActivitySwitchesTabsAndSavesTheMonitoringSettings) {
  env_.InstallService();
  const fs::path config = env_.ServiceDirectory() / "VeltraneConfig.xml";
  env_.WriteFile(config,
                 "<PXIndexingConfig><Priority>LOW</Priority><IsDebugAction>TRUE</IsDebugAction></PXIndexingConfig>");

  OpenAndDrive([&](wxDialog* dialog) {
    EXPECT_EQ(Label(dialog, IDC_FILE), env_.ServiceBinary());
    // A long path loses its middle, not the program's name; both log trees have a frame.
    EXPECT_TRUE(dialog->FindWindow(IDC_FILE)->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    EXPECT_EQ(dialog->FindWindow(IDC_ACTIVITY_TREE)->GetBorder(), wxBORDER_SIMPLE);
    EXPECT_EQ(dialog->FindWindow(IDC_ERROR_TREE)->GetBorder(), wxBORDER_SIMPLE);
    EXPECT_EQ(Label(dialog, IDC_STATUS), "Stopped");
    EXPECT_TRUE(dialog->FindWindow(IDC_START)->IsEnabled());
    EXPECT_FALSE(dialog->FindWindow(IDC_STOP)->IsEnabled());
    EXPECT_FALSE(dialog->FindWindow(IDC_REBUILD)->IsEnabled());

    auto* tabs = Get<wxNotebook>(dialog, IDC_TAB);
    EXPECT_EQ(tabs->GetSelection(), 1);
    wxWindow* monitoring = dialog->FindWindow(IDD_MONITORING);
    wxWindow* activity = dialog->FindWindow(IDD_ACTIVITY);
    EXPECT_TRUE(activity->IsShown());
    tabs->SetSelection(0);
    LetItPaint(monitoring);
    EXPECT_TRUE(monitoring->IsShown());
    EXPECT_FALSE(activity->IsShown());

    EXPECT_TRUE(Get<wxRadioButton>(dialog, IDC_PRIORITY_LOW)->GetValue());
    EXPECT_FALSE(dialog->FindWindow(IDC_CATALOGUES)->IsEnabled());
    Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST)->SetValue("/data/Pellavox Folders.xml");
    Get<wxRadioButton>(dialog, IDC_PLACE_DIRECTORY)->SetValue(true);
    wxCommandEvent placeChanged(wxEVT_RADIOBUTTON, IDC_PLACE_DIRECTORY);
    dialog->FindWindow(IDC_PLACE_DIRECTORY)->GetEventHandler()->ProcessEvent(placeChanged);
    EXPECT_TRUE(dialog->FindWindow(IDC_CATALOGUES)->IsEnabled());
    EXPECT_TRUE(dialog->FindWindow(IDC_BROWSE_CATALOGUES)->IsEnabled());
    Get<wxTextCtrl>(dialog, IDC_CATALOGUES)->SetValue("/data/catalogues");
    Get<wxRadioButton>(dialog, IDC_PRIORITY_HIGH)->SetValue(true);
    Get<wxCheckBox>(dialog, IDC_DISABLE_MONITORING)->SetValue(true);
    Get<wxTextCtrl>(dialog, IDC_LOG_PATH)->SetValue("/var/log/PXIndexing.log");

    std::string question;
    AnswerNextMessage(wxID_NO, &question);
    Click(dialog, IDC_SAVE);
    EXPECT_EQ(question,
              "Your settings has been saved, the service must be restarted to reflect changes !\n\n"
              "Would you like to restart it now ?");
    EXPECT_TRUE(dialog->FindWindow(IDC_REBUILD)->IsEnabled());
    EXPECT_TRUE(dialog->IsShown());  // Save keeps the dialog open

    LetItPaint(dialog);
    const fs::path picture = TakeScreenshot("applet-configuration-dialog.png");
    EXPECT_GT(Spread(picture), 0.01) << picture;
  });

  EXPECT_EQ(env_.ReadFile(config),
            "<PXIndexingConfig><PathFoldersList>/data/Pellavox Folders.xml</PathFoldersList>"
            "<PathCatalogues>/data/catalogues</PathCatalogues><PathLogs>/var/log/PXIndexing.log</PathLogs>"
            "<Priority>HIGH</Priority><DisableMonitoring>TRUE</DisableMonitoring></PXIndexingConfig>");
  EXPECT_TRUE(env_.ServiceEvents().empty());
}

TEST_F(AppletWindowTest, EscapeOrTheCloseBoxOnTheRestartQuestionDoesNotRestart) {
  env_.InstallService();
  OpenAndDrive([&](wxDialog* dialog) {
    OtherMessagesCloser closer(
        "Your settings has been saved, the service must be restarted to reflect changes !\n\n"
        "Would you like to restart it now ?");
    for (Dismissal how : {Dismissal::Escape, Dismissal::CloseBox}) {
      bool shown = false;
      DismissNextMessage(how, &shown);
      Click(dialog, IDC_SAVE);
      EXPECT_TRUE(shown);
      EXPECT_EQ(Label(dialog, IDC_STATUS), "Stopped") << static_cast<int>(how);
      EXPECT_TRUE(dialog->IsModal());
    }
  });
  EXPECT_TRUE(fs::exists(env_.ServiceDirectory() / "VeltraneConfig.xml"));
  EXPECT_TRUE(env_.ServiceEvents().empty()) << "the service was restarted";
  EXPECT_FALSE(IsServiceRunning(SERVICE_NAME));
}

// Bytes that are not UTF-8 (legal in file names) reach the toolkit and come back
// unchanged: log lines holding them show, and a path holding them, as a file chooser
// gives it, reaches the configuration writer byte for byte. The configuration file is
// XML in UTF-8, which cannot carry such a byte: the writer refuses it, the user is told,
// and the old file stays.
TEST_F(AppletWindowTest, BytesThatAreNotUtf8SurviveTheFieldsAndTheLogTrees) {
  env_.InstallService();
  const fs::path log = env_.Root() / "PXIndexing.log";
  std::ofstream(log, std::ios::binary) << "10/12/2026, 10:00:00\tindex file /data/caf\xE9.pdf\r\n"
                                       << "10/12/2026, 10:00:01\t:error: cannot open /data/caf\xE9.pdf\r\n";
  const fs::path config = env_.ServiceDirectory() / "VeltraneConfig.xml";
  const std::string saved = "<PXIndexingConfig><PathFoldersList>/data/list.xml</PathFoldersList><PathLogs>" +
                            log.string() + "</PathLogs></PXIndexingConfig>";
  env_.WriteFile(config, saved);

  OpenAndDrive([&](wxDialog* dialog) {
    const std::vector<std::string> activity = Items(Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE));
    const std::vector<std::string> errors = Items(Get<wxTreeCtrl>(dialog, IDC_ERROR_TREE));
    ASSERT_EQ(activity.size(), 1u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(activity[0].find("index file /data/caf"), std::string::npos) << activity[0];
    EXPECT_NE(errors[0].find("cannot open /data/caf"), std::string::npos) << errors[0];
    auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
    wxTreeItemIdValue cookie;
    const wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie);
    // Shown with one replacement sign for the byte (not three, with a warning from pango).
    EXPECT_EQ(tree->GetItemText(item), wxString(L"10/12/26, 10:00:00 index file /data/caf\uFFFD.pdf"));

    // A chosen path with such a byte: written nowhere, and said so.
    const std::string chosen = "/data/caf\xE9 \xFF/Pellavox Folders.xml";
    Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST)->ChangeValue(wxString(platform::AnsiToWide(chosen)));
    EXPECT_EQ(platform::WideToAnsi(Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST)->GetValue().ToStdWstring()), chosen);
    std::string said;
    AnswerNextMessage(wxID_OK, &said);
    Click(dialog, IDC_SAVE);
    EXPECT_EQ(said, "Settings cannot be saved to " + config.string() +
                        " (the folders-list path holds bytes that are not UTF-8, which the file cannot carry) !");
  });
  EXPECT_EQ(env_.ReadFile(config), saved);
}

// A message longer than the screen is wide is broken into rows that the screen holds,
// at 1024x768 (the window tests' screen) as on any other.
TEST_F(AppletWindowTest, ALongMessageIsShownWhole) {
  env_.InstallService();
  env_.WriteFile(env_.ServiceDirectory() / "VeltraneConfig.xml", "<PXIndexingConfig/>");
  std::string said;
  std::string cut = "no message was shown";
  MessageAnswerer answerer(said);
  answerer.onShow = [&](wxGenericMessageDialog* box) {
    LetItPaint(box);
    cut = CutOffPartsOf(box);
    if (std::getenv("APPLET_SCREENSHOTS") != nullptr) TakeScreenshot("applet-long-message.png");
  };
  OpenAndDrive([&](wxDialog* dialog) {
    // A chosen path that the file cannot carry: the longest of the dialog's messages.
    const std::string chosen = "/srv/archives/indexing/Pella Vox/folders of the year caf\xE9/Pellavox Folders.xml";
    Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST)->ChangeValue(wxString(platform::AnsiToWide(chosen)));
    Click(dialog, IDC_SAVE);
  });
  EXPECT_NE(said.find("which the file cannot carry"), std::string::npos) << said;
  EXPECT_EQ(cut, "");
}

// A directory below `root` whose path takes exactly `length` bytes, made of folders with
// blanks in their names, one of them holding a byte that is not UTF-8.
fs::path DirectoryOfLength(const fs::path& root, size_t length) {
  std::string path = root.string() + "/archives caf\xE9";
  for (int n = 1; path.size() + 1 < length; ++n) {
    const std::string folder = "/Pella Vox folders of the year " + std::to_string(2000 + n);
    path += folder.substr(0, length - path.size());
  }
  if (path.size() > length) path.resize(length);
  if (path.back() == '/' || path.back() == ' ') path.back() = 'x';
  return path;
}

// The longest messages the applet shows name the configuration file that cannot be read:
// on opening, and in the question before it is replaced, which names its copy besides.
// With a program directory whose path leaves the copy's path the longest a path may be
// (4,095 bytes), or shorter ones that a box holds without scrolling, each reads whole to
// its last word, with its buttons on the screen.
TEST_F(AppletWindowTest, TheLongestMessagesReadWhole) {
  const std::string text = std::getenv("GDK_DPI_SCALE") != nullptr ? std::getenv("GDK_DPI_SCALE") : "1";
  for (const size_t length : std::initializer_list<size_t>{80, 400, 700, 1700, 4095}) {
    SCOPED_TRACE(length);
    AppletTestEnvironment env;
    env.UseServiceDirectory(DirectoryOfLength(env.Root(), length - std::strlen("/VeltraneConfig.xml.bak")));
    env.InstallService();
    const fs::path config = env.ServiceDirectory() / "VeltraneConfig.xml";
    ASSERT_EQ(config.string().size() + 4, length);
    env.WriteFile(config, "<PXIndexingConfig><PathLogs>A & B</PathLogs></PXIndexingConfig>");
    std::string said;
    std::vector<std::string> cuts;
    MessageAnswerer answerer(said, wxID_NO);
    answerer.onShow = [&](wxGenericMessageDialog* box) {
      LetItPaint(box);
      if (std::getenv("APPLET_SCREENSHOTS") != nullptr && length == 4095 && box->GetMessage().Contains("Replace it")) {
        TakeScreenshot("applet-longest-message-" + text + "x.png");
      }
      cuts.push_back(CutOffPartsOf(box));
      // Return and Escape answer: the keyboard stays with the buttons.
      if (dynamic_cast<wxButton*>(wxWindow::FindFocus()) == nullptr) cuts.back() += "no button holds the focus";
    };
    OpenAndDrive([&](wxDialog* dialog) {
      // The byte that is not UTF-8 shows as one replacement sign in the File text too.
      EXPECT_NE(dialog->FindWindow(IDC_FILE)->GetLabel().Find(L"caf\uFFFD/"), wxNOT_FOUND);
      for (int i = 0; i < 500 && answerer.count == 0; ++i) LetItPaint(dialog);
      EXPECT_NE(said.find("cannot be read (line 1, column "), std::string::npos) << said;
      Click(dialog, IDC_SAVE);
      EXPECT_NE(said.find("Replace it"), std::string::npos) << said;
      EXPECT_NE(said.find("VeltraneConfig.xml.bak."), std::string::npos) << said;
    });
    EXPECT_EQ(cuts, std::vector<std::string>(2, ""));
  }
}

// The same with text twice and one and a half times as large as usual on the window tests'
// 1024x768 screen. GTK reads its text scale when it starts: the cases run in a program of
// their own, this test program started again.
TEST(AppletTextScaleTest, TheLongestMessagesReadWholeWithLargeText) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=AppletWindowTest.TheLongestMessagesReadWhole";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  for (const char* scale : {"2", "1.5"}) {
    SCOPED_TRACE(scale);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "GDK_DPI_SCALE=", 14) != 0) variables.emplace_back(*e);
    }
    variables.push_back(std::string("GDK_DPI_SCALE=") + scale);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // A guard that turns a hang into a failure.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(100000);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The rows of a sentence broken by the box keep the sentence's direction: with a Hebrew
// folder name in its path, rows that begin with Hebrew words are still laid out left to
// right, as the English sentence is, so that its full stop ends its last row.
TEST_F(AppletWindowTest, TheRowsOfAWrappedSentenceKeepItsDirection) {
  const std::string hebrew = "\u05D7\u05E9\u05D1\u05D5\u05E0\u05D9\u05D5\u05EA \u05D4\u05E9\u05E0\u05D4 ";
  std::string folder;
  for (int i = 0; i < 8; ++i) folder += hebrew;
  env_.UseServiceDirectory(env_.Root() / (folder + "2026"));
  env_.InstallService();
  env_.WriteFile(env_.ServiceDirectory() / "VeltraneConfig.xml", "<PXIndexingConfig>&</PXIndexingConfig>");
  std::string said;
  int rows = 0;
  int hebrewRows = 0;
  std::vector<std::string> turned;
  MessageAnswerer answerer(said);
  answerer.onShow = [&](wxGenericMessageDialog* box) {
    LetItPaint(box);
    if (std::getenv("APPLET_SCREENSHOTS") != nullptr) TakeScreenshot("applet-wrapped-hebrew-name.png");
    for (wxWindow* child : box->GetChildren()) {
      auto* text = dynamic_cast<wxStaticText*>(child);
      if (text == nullptr) continue;
      // The rows as pango lays them out in the label.
      PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(text->GetHandle()));
      const char* shown = pango_layout_get_text(layout);
      for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
        const auto* line = static_cast<PangoLayoutLine*>(l->data);
        const std::string row(shown + line->start_index, static_cast<size_t>(line->length));
        ++rows;
        if (row.find_first_not_of("\xE2\x80\x8E\x8F") != std::string::npos &&
            static_cast<unsigned char>(row[row.find_first_not_of("\xE2\x80\x8E\x8F")]) == 0xD7) {
          ++hebrewRows;
        }
        if (line->resolved_dir != PANGO_DIRECTION_LTR) turned.push_back(row);
      }
    }
  };
  OpenAndDrive([&](wxDialog* dialog) {
    for (int i = 0; i < 500 && answerer.count == 0; ++i) LetItPaint(dialog);
  });
  EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
  EXPECT_GT(rows, 2);
  EXPECT_GT(hebrewRows, 0) << "no row begins with the Hebrew name";
  EXPECT_EQ(turned, std::vector<std::string>());
}

// A path with bytes that are not UTF-8 in a field shows one replacement sign for each, as
// the log trees do, with the caret at its end when the page is entered; the field still
// gives the bytes back (the writer refuses them and says so).
TEST_F(AppletWindowTest, APathFieldShowsOneSignForEachByteThatIsNotUtf8) {
  env_.InstallService();
  auto key = platform::registry::Key::Open("Software\\Tarnholt Application\\Veltrane\\Options", true);
  ASSERT_TRUE(key.has_value());
  key->SetString("FolderList", "/data/caf\xE9 \xFF/Pellavox Folders.xml");
  std::string said;
  MessageAnswerer answerer(said);
  OpenAndDrive([&](wxDialog* dialog) {
    auto* tabs = Get<wxNotebook>(dialog, IDC_TAB);
    tabs->SetSelection(0);
    auto* field = Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST);
    for (int i = 0; i < 50 && wxWindow::FindFocus() != field; ++i) LetItPaint(dialog);
    ASSERT_EQ(wxWindow::FindFocus(), field);
    LetItPaint(dialog);
    const wxString shown = L"/data/caf\uFFFD \uFFFD/Pellavox Folders.xml";
    EXPECT_EQ(field->GetValue(), shown);
    EXPECT_EQ(field->GetLastPosition(), static_cast<long>(shown.length()));
    EXPECT_EQ(field->GetInsertionPoint(), static_cast<long>(shown.length()));
    Click(dialog, IDC_SAVE);
    EXPECT_NE(said.find("the folders-list path holds bytes that are not UTF-8"), std::string::npos) << said;
  });
}

// Every control can be reached with Alt and a letter: the tabs, the fields after their
// labels, and the buttons that choose a file or a directory, which also say what they do
// to whoever cannot see them. Real key input (XTest).
TEST_F(AppletWindowTest, TheTabsFieldsAndChooseButtonsHaveTheirLetters) {
  env_.InstallService();
  OpenAndDrive([&](wxDialog* dialog) {
    auto* tabs = Get<wxNotebook>(dialog, IDC_TAB);
    wxUIActionSimulator input;
    const auto press = [&](char letter, const std::function<bool()>& done) {
      LetItPaint(dialog);
      input.Char(letter, wxMOD_ALT);
      for (int i = 0; i < 100 && !done(); ++i) LetItPaint(dialog);
      return done();
    };
    // The tabs show their letters as the other controls do: underlined while Alt is held.
    const std::pair<int, guint> letters[] = {{0, GDK_KEY_m}, {1, GDK_KEY_v}};
    for (const auto& [page, letter] : letters) {
      GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(tabs->GetHandle()), tabs->GetPage(page)->GetHandle());
      std::vector<GtkWidget*> labels;
      std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w)) labels.push_back(w);
        if (GTK_IS_CONTAINER(w))
          gtk_container_forall(
              GTK_CONTAINER(w),
              [](GtkWidget* c, gpointer f) { (*static_cast<std::function<void(GtkWidget*)>*>(f))(c); }, &find);
      };
      find(tab);
      ASSERT_EQ(labels.size(), 1u) << page;
      EXPECT_TRUE(gtk_label_get_use_underline(GTK_LABEL(labels[0]))) << page;
      EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(labels[0])), letter) << page;
    }
    LetItPaint(dialog);
    input.KeyDown(WXK_ALT);
    for (int i = 0; i < 100 && !gtk_window_get_mnemonics_visible(GTK_WINDOW(dialog->GetHandle())); ++i) {
      LetItPaint(dialog);
    }
    EXPECT_TRUE(gtk_window_get_mnemonics_visible(GTK_WINDOW(dialog->GetHandle())));
    LetItPaint(dialog);
    if (std::getenv("APPLET_SCREENSHOTS") != nullptr) TakeScreenshot("applet-letters-with-alt.png");
    input.KeyUp(WXK_ALT);
    EXPECT_TRUE(press('m', [&] { return tabs->GetSelection() == 0; }));
    EXPECT_TRUE(press('f', [&] { return wxWindow::FindFocus() == dialog->FindWindow(IDC_FOLDERS_LIST); }));
    EXPECT_TRUE(press('v', [&] { return tabs->GetSelection() == 1; }));
    EXPECT_TRUE(press('p', [&] { return wxWindow::FindFocus() == dialog->FindWindow(IDC_LOG_PATH); }));
    for (int id : {IDC_BROWSE_FOLDERS_LIST, IDC_BROWSE_CATALOGUES, IDC_BROWSE_LOG}) {
      wxWindow* button = dialog->FindWindow(id);
      EXPECT_NE(button->GetLabel().Find('&'), wxNOT_FOUND) << id;
      ASSERT_NE(button->GetToolTip(), nullptr) << id;
      EXPECT_FALSE(button->GetToolTipText().empty()) << id;
    }
    for (int id : {IDC_PLACE_ARCHIVE, IDC_PLACE_DIRECTORY, IDC_DISABLE_MONITORING, IDC_PRIORITY_LOW,
                   IDC_PRIORITY_MEDIUM, IDC_PRIORITY_HIGH}) {
      EXPECT_NE(dialog->FindWindow(id)->GetLabel().Find('&'), wxNOT_FOUND) << id;
    }
  });
}

// A button clicked with the mouse that disables itself must not take Escape with it,
// also once its message was answered with the mouse: Escape still closes the dialog.
// Real pointer and key input (XTest).
TEST_F(AppletWindowTest, EscapeClosesTheDialogAfterAClickedButtonDisabledItself) {
  for (int button : {IDC_START, IDC_STOP}) {
    SCOPED_TRACE(button);
    AppletTestEnvironment env;
    env.InstallService();
    if (button == IDC_STOP) {
      ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
    }
    std::string said;
    PointerMessageAnswerer answerer(said);
    OpenAndDrive([&](wxDialog* dialog) {
      wxWindow* clicked = dialog->FindWindow(button);
      ASSERT_TRUE(clicked->IsEnabled());
      wxUIActionSimulator input;
      input.MouseMove(clicked->GetScreenRect().GetPosition() + clicked->GetSize() / 2);
      LetItPaint(dialog);
      input.MouseClick();
      for (int i = 0; i < 500 && (clicked->IsEnabled() || answerer.count == 0); ++i) LetItPaint(dialog);
      ASSERT_FALSE(clicked->IsEnabled()) << said;
      EXPECT_NE(said.find("successfully"), std::string::npos) << said;
      for (int i = 0; i < 20 || (i < 500 && !dialog->IsActive()); ++i) LetItPaint(dialog);
      input.Char(WXK_ESCAPE);
      for (int i = 0; i < 100 && dialog->IsModal(); ++i) LetItPaint(dialog);
      EXPECT_FALSE(dialog->IsModal());
    });
  }
}

// What a user sees in passing: no date for a program file that is missing, one
// ellipsis at most in the File text, the file's group kept by Save, a dialog that offers
// no maximising, Ctrl+PgUp and Ctrl+PgDn switching pages from a tree, and no text
// selected whole when the Monitoring page is entered.
TEST_F(AppletWindowTest, SmallThingsAUserSees) {
  env_.InstallService();
  const fs::path config = env_.ServiceDirectory() / "VeltraneConfig.xml";
  env_.WriteFile(config, "<PXIndexingConfig><PathFoldersList>/data/list.xml</PathFoldersList></PXIndexingConfig>");
  ASSERT_EQ(chown(config.c_str(), static_cast<uid_t>(-1), 4321), 0);
  fs::remove(env_.ServiceBinary());  // the program file is gone; the service stays registered
  OpenAndDrive([&](wxDialog* dialog) {
    EXPECT_EQ(Label(dialog, IDC_VERSION), "");
    EXPECT_EQ(Label(dialog, IDC_FILE).find("..."), std::string::npos) << Label(dialog, IDC_FILE);
    EXPECT_EQ(dialog->GetMaxSize(), dialog->GetSize());
    EXPECT_FALSE(dialog->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(dialog->HasFlag(wxRESIZE_BORDER));
    EXPECT_NE(dialog->FindWindow(IDC_START)->GetLabel().Find('&'), wxNOT_FOUND);

    auto* tabs = Get<wxNotebook>(dialog, IDC_TAB);
    wxUIActionSimulator input;
    dialog->FindWindow(IDC_ACTIVITY_TREE)->SetFocus();
    LetItPaint(dialog);
    input.Char(WXK_PAGEUP, wxMOD_CONTROL);
    for (int i = 0; i < 50 && tabs->GetSelection() != 0; ++i) LetItPaint(dialog);
    EXPECT_EQ(tabs->GetSelection(), 0);
    LetItPaint(dialog);
    long from = 0, to = 0;
    Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST)->GetSelection(&from, &to);
    EXPECT_EQ(from, to) << "the folders-list path is selected whole";
    dialog->FindWindow(IDC_PRIORITY_LOW)->SetFocus();
    tabs->SetSelection(1);
    dialog->FindWindow(IDC_ERROR_TREE)->SetFocus();
    LetItPaint(dialog);
    input.Char(WXK_PAGEDOWN, wxMOD_CONTROL);
    for (int i = 0; i < 50 && tabs->GetSelection() != 0; ++i) LetItPaint(dialog);
    EXPECT_EQ(tabs->GetSelection(), 0);

    AnswerNextMessage(wxID_NO);
    Click(dialog, IDC_SAVE);
  });
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 4321u);
}

// A configuration file the reader refuses is named with the place of the fault on
// opening, and is replaced only on the user's yes, with a copy of it kept beside, as
// private as the file: its owner, group and mode (also over an older, readable copy).
TEST_F(AppletWindowTest, AnUnreadConfigurationIsReportedAndReplacedOnlyOnYes) {
  struct Case {
    const char* name;
    std::string text;
    const char* place;
    bool olderCopy;  // a copy from before, readable by all
  };
  const Case cases[] = {
      {"a byte that is not UTF-8", "<PXIndexingConfig>\n<PathLogs>/data/caf\xE9.log</PathLogs></PXIndexingConfig>",
       "line 2, column ", false},
      {"a bare ampersand", "<PXIndexingConfig><PathFoldersList>/data/A & B.xml</PathFoldersList></PXIndexingConfig>",
       "line 1, column ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppletTestEnvironment env;
    env.InstallService();
    const fs::path config = env.ServiceDirectory() / "VeltraneConfig.xml";
    env.WriteFile(config, c.text);
    ASSERT_EQ(chown(config.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(config.c_str(), 0640), 0);
    const fs::path backup = config.string() + ".bak";
    if (c.olderCopy) {
      env.WriteFile(backup, "older copy");
      ASSERT_EQ(chmod(backup.c_str(), 0644), 0);
    }
    std::string said;
    MessageAnswerer answerer(said);
    answerer.onShow = [](wxGenericMessageDialog* box) {
      // The longest of the applet's messages, kept for a look on request.
      if (std::getenv("APPLET_SCREENSHOTS") != nullptr && box->GetMessage().Contains("Replace it")) {
        LetItPaint(box);
        TakeScreenshot("applet-replace-question.png");
      }
    };
    OpenAndDrive([&](wxDialog* dialog) {
      for (int i = 0; i < 100 && answerer.count == 0; ++i) LetItPaint(dialog);
      EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
      EXPECT_NE(said.find(c.place), std::string::npos) << said;

      answerer.SetAnswer(wxID_NO);
      Click(dialog, IDC_SAVE);
      EXPECT_NE(said.find("Replace it"), std::string::npos) << said;
      EXPECT_EQ(env.ReadFile(config), c.text);
      if (c.olderCopy) {
        EXPECT_EQ(env.ReadFile(backup), "older copy");
      } else {
        EXPECT_FALSE(fs::exists(backup));
      }

      answerer.SetAnswer(wxID_YES);
      Get<wxTextCtrl>(dialog, IDC_LOG_PATH)->SetValue("/var/log/PXIndexing.log");
      Click(dialog, IDC_SAVE);
    });
    EXPECT_EQ(env.ReadFile(backup), c.text);
    struct stat st {};
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(env.ReadFile(config).find("<PathLogs>/var/log/PXIndexing.log</PathLogs>"), std::string::npos);
  }
}

TEST_F(AppletWindowTest, EscapeClosesTheDialogWithoutSaving) {
  env_.InstallService();
  OpenAndDrive([&](wxDialog* dialog) {
    Get<wxTextCtrl>(dialog, IDC_FOLDERS_LIST)->SetValue("/typed/but/not/saved.xml");
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(escape);
    EXPECT_FALSE(dialog->IsModal());
  });
  EXPECT_FALSE(fs::exists(env_.ServiceDirectory() / "VeltraneConfig.xml"));
}

// The X window of the host's dialog: found by its title and owned by the host's process
// (other tests may show a dialog of the same title on the same display meanwhile).
std::string HostWindow(pid_t pid) {
  const std::string find = std::string("for id in $(/usr/bin/xwininfo -root -tree | grep '\"") + kDialogTitle +
                           "\":' | awk '{print $1}'); do /usr/bin/xprop -id $id _NET_WM_PID "
                           "| grep -qx '_NET_WM_PID(CARDINAL) = " +
                           std::to_string(pid) + "' && echo $id; done";
  std::string id;
  if (FILE* pipe = popen(find.c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) id = std::string(line).substr(0, std::string(line).find('\n'));
    pclose(pipe);
  }
  return id;
}

// A window's place and size on the screen (of "root" the screen itself), as xwininfo tells.
wxRect WindowGeometry(const std::string& id) {
  const std::string command = "/usr/bin/xwininfo " + (id == "root" ? std::string("-root") : "-id " + id);
  wxRect rect;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::sscanf(line, " Absolute upper-left X: %d", &rect.x);
      std::sscanf(line, " Absolute upper-left Y: %d", &rect.y);
      std::sscanf(line, " Width: %d", &rect.width);
      std::sscanf(line, " Height: %d", &rect.height);
    }
    pclose(pipe);
  }
  return rect;
}

// The host shows the applet's dialog whole on the screen, also with text half as large
// again as usual (the fixed-size dialog would otherwise reach past a 1024x768 screen).
TEST(AppletHostTest, TheHostOpensTheAppletWholeOnTheScreen) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  struct Case {
    const char* name;
    const char* textScale;  // for GTK; none for the user's own
    const char* picture;
  };
  const Case cases[] = {{"usual text", nullptr, "applet-host.png"},
                        {"large text", "1.5", "applet-host-large-text.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppletTestEnvironment env;  // a private, empty service manager: "not installed"
    const std::string host = (AppletTestEnvironment::BinaryDirectory() / HOST_FILE_NAME).string();
    char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "GDK_DPI_SCALE=", 14) != 0) variables.emplace_back(*e);
    }
    if (c.textScale != nullptr) variables.push_back(std::string("GDK_DPI_SCALE=") + c.textScale);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // A host that ends early is started again, twice at most: on a loaded machine the shared
    // X server now and then refuses a new client's connection ("Unable to initialize GTK+"),
    // which says nothing of the dialog's place on the screen.
    pid_t pid = -1;
    std::string window;
    bool ended = false;
    for (int start = 0; start < 3 && window.empty(); ++start) {
      ASSERT_EQ(posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, envp.data()), 0);
      ended = false;
      for (int i = 0; i < 300 && window.empty() && !ended; ++i) {
        int status = 0;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) window = HostWindow(pid);
        if (window.empty() && !ended) usleep(100000);
      }
      if (window.empty() && !ended) break;  // running, but no window: that is the failure
    }
    EXPECT_FALSE(window.empty());
    if (!window.empty()) {
      usleep(300000);  // its first paint
      const wxRect screen = WindowGeometry("root");
      const wxRect dialog = WindowGeometry(window);
      EXPECT_TRUE(screen.Contains(dialog)) << dialog.x << "," << dialog.y << " " << dialog.width << "x" << dialog.height
                                           << " on " << screen.width << "x" << screen.height;
      EXPECT_GT(Spread(TakeScreenshot(c.picture)), 0.01);
    }
    if (!ended) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
}

}  // namespace
}  // namespace applet_window_test
