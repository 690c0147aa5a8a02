// The applet's real windows under X: opened through the Control Panel entry of the module,
// driven control by control from inside their modal loops, and photographed.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

// The generic dialog builds on the declarations of <wx/msgdlg.h>.
#include <wx/generic/msgdlgg.h>

#include "AppletTestEnvironment.h"
#include "applet/AppletIds.h"
#include "applet/AppletResources.h"
#include "applet/ControlPanel.h"
#include "applet/ServiceControl.h"
#include "platform/encoding.h"

using namespace mistlake;
using applet_test::AppletTestEnvironment;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kDialogTitle = "PX Indexing Service Configuration:";

wxDialog* FindDialog(const wxString& title) {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog->GetTitle() == title && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

// Answers the next message box with the given button once it shows.
void AnswerNextMessage(int answer, std::string* text = nullptr) {
  wxTheApp->CallAfter([answer, text] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (auto* box = dynamic_cast<wxGenericMessageDialog*>(w); box && box->IsModal()) {
        if (text) *text = box->GetMessage().utf8_string();
        box->EndModal(answer);
        return;
      }
    }
    ADD_FAILURE() << "no message box was shown";
  });
}

// Dismisses the next message box without choosing a button: with Escape, or with the
// window's close box.
enum class Dismissal { Escape, CloseBox };
void DismissNextMessage(Dismissal how, bool* shown) {
  wxTheApp->CallAfter([how, shown] {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxGenericMessageDialog*>(w);
      if (box == nullptr || !box->IsModal()) continue;
      *shown = true;
      if (how == Dismissal::Escape) {
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(escape);
      } else {
        box->Close();
      }
      // A box that ignored the dismissal must not hang the test.
      if (box->IsModal()) box->EndModal(wxID_CANCEL);
      return;
    }
  });
}

// Answers every message box but the one with the given text, while it lives: what a
// wrongly taken answer brings up must not hang the test.
class OtherMessagesCloser : public wxTimer {
 public:
  explicit OtherMessagesCloser(std::string keep) : keep_(std::move(keep)) { Start(50); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxGenericMessageDialog*>(w);
      if (box && box->IsModal() && box->GetMessage().utf8_string() != keep_) box->EndModal(wxID_OK);
    }
  }

 private:
  std::string keep_;
};

// Answers each message box as it shows, however late (OK, or Yes/No as told), keeping
// the last text.
class MessageAnswerer : public wxTimer {
 public:
  explicit MessageAnswerer(std::string& said, int answer = wxID_OK) : said_(said), answer_(answer) { Start(20); }
  void SetAnswer(int answer) { answer_ = answer; }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxGenericMessageDialog*>(w);
      if (box == nullptr || !box->IsModal()) continue;
      said_ = box->GetMessage().utf8_string();
      ++count;
      box->EndModal(answer_);
    }
  }
  int count = 0;

 private:
  std::string& said_;
  int answer_;
};

void Click(wxWindow* parent, int id) {
  wxWindow* control = parent->FindWindow(id);
  ASSERT_NE(control, nullptr) << id;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(control);
  control->GetEventHandler()->ProcessEvent(event);
}

template <typename T>
T* Get(wxWindow* parent, int id) {
  T* control = dynamic_cast<T*>(parent->FindWindow(id));
  EXPECT_NE(control, nullptr) << id;
  return control;
}

std::string Label(wxWindow* parent, int id) { return parent->FindWindow(id)->GetLabel().utf8_string(); }

std::vector<std::string> Items(wxTreeCtrl* tree) {
  std::vector<std::string> texts;
  std::function<void(const wxTreeItemId&, const std::string&)> walk = [&](const wxTreeItemId& parent,
                                                                          const std::string& indent) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId i = tree->GetFirstChild(parent, cookie); i.IsOk(); i = tree->GetNextChild(parent, cookie)) {
      texts.push_back(indent + tree->GetItemText(i).utf8_string());
      walk(i, indent + "  ");
    }
  };
  walk(tree->GetRootItem(), "");
  return texts;
}

void FireTimer(wxWindow* page) {
  wxTimer any;
  wxTimerEvent tick(any);
  page->GetEventHandler()->ProcessEvent(tick);
}

// Lets the toolkit map and paint what is shown.
void LetItPaint(wxWindow* window) {
  for (int i = 0; i < 200 && !window->IsShownOnScreen(); ++i) {
    wxTheApp->Yield(true);
    usleep(10000);
  }
  window->Update();
  for (int i = 0; i < 20; ++i) {
    wxTheApp->Yield(true);
    usleep(5000);
  }
}

// The standard deviation of a picture's pixels; 0 for a blank one.
double Spread(const fs::path& picture) {
  const std::string command = "/usr/bin/convert '" + picture.string() + "' -format '%[fx:standard_deviation]' info:";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double value = -1;
  if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
  pclose(pipe);
  return value;
}

fs::path TakeScreenshot(const std::string& name) {
  const fs::path picture = AppletTestEnvironment::BinaryDirectory().parent_path() / name;
  std::error_code ec;
  fs::remove(picture, ec);
  const std::string command = "/usr/bin/import -window root '" + picture.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return picture;
}

class AppletWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    static int argc = 1;
    static char name[] = "applet_window_tests";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp());
    toolkit_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }

  static void TearDownTestSuite() {
    if (!toolkit_) return;
    wxTheApp->OnExit();
    wxEntryCleanup();
    toolkit_ = false;
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(toolkit_);
    const fs::path module = AppletTestEnvironment::BinaryDirectory() / MODULE_FILE_NAME;
    handle_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    applet_ = reinterpret_cast<APPLET_PROC>(dlsym(handle_, CPL_ENTRY_NAME));
    ASSERT_NE(applet_, nullptr);
    ASSERT_EQ(applet_(nullptr, CPL_INIT, 0, 0), 1);
    ASSERT_EQ(applet_(nullptr, CPL_GETCOUNT, 0, 0), 1);
  }

  void TearDown() override {
    if (applet_) {
      applet_(nullptr, CPL_STOP, 0, 0);
      applet_(nullptr, CPL_EXIT, 0, 0);
    }
    if (handle_) dlclose(handle_);
  }

  // Opens the applet as a double-click does and runs steps inside its dialog.
  void OpenAndDrive(const std::function<void(wxDialog*)>& steps) {
    bool ran = false;
    wxTheApp->CallAfter([&] {
      wxDialog* dialog = FindDialog(kDialogTitle);
      if (dialog == nullptr) {
        ADD_FAILURE() << "the configuration dialog is not shown";
        return;
      }
      LetItPaint(dialog);
      steps(dialog);
      ran = true;
      if (dialog->IsModal()) Click(dialog, IDC_CLOSE);
    });
    EXPECT_EQ(applet_(nullptr, CPL_DBLCLK, 0, 0), 0);
    EXPECT_TRUE(ran);
  }

  // Installs the service with its activity log at `log`; lines appended to it are dated.
  void InstallWithLog(const fs::path& log) {
    env_.InstallService();
    fs::create_directories(log.parent_path());
    log_ = log;
    env_.WriteFile(env_.ServiceDirectory() / "VeltraneConfig.xml",
                   "<PXIndexingConfig><PathLogs>" + log.string() + "</PathLogs></PXIndexingConfig>");
  }
  void AppendLogLine(const std::string& text) const {
    std::ofstream(log_, std::ios::binary | std::ios::app) << "10/12/2026, 10:00:00\t" << text << "\r\n";
  }

  static inline bool toolkit_ = false;
  AppletTestEnvironment env_;
  fs::path log_;
  void* handle_ = nullptr;
  APPLET_PROC applet_ = nullptr;
};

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

// A button clicked with the mouse that disables itself must not take Escape with it:
// Escape still closes the dialog. Real pointer and key input (XTest).
TEST_F(AppletWindowTest, EscapeClosesTheDialogAfterAClickedButtonDisabledItself) {
  for (int button : {IDC_START, IDC_STOP}) {
    SCOPED_TRACE(button);
    AppletTestEnvironment env;
    env.InstallService();
    if (button == IDC_STOP) {
      ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
    }
    std::string said;
    MessageAnswerer answerer(said);
    OpenAndDrive([&](wxDialog* dialog) {
      wxWindow* clicked = dialog->FindWindow(button);
      ASSERT_TRUE(clicked->IsEnabled());
      wxUIActionSimulator input;
      input.MouseMove(clicked->GetScreenRect().GetPosition() + clicked->GetSize() / 2);
      LetItPaint(dialog);
      input.MouseClick();
      for (int i = 0; i < 300 && clicked->IsEnabled(); ++i) LetItPaint(dialog);
      ASSERT_FALSE(clicked->IsEnabled()) << said;
      LetItPaint(dialog);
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
// opening, and is replaced only on the user's yes, with a copy of it kept beside.
TEST_F(AppletWindowTest, AnUnreadConfigurationIsReportedAndReplacedOnlyOnYes) {
  struct Case {
    const char* name;
    std::string text;
    const char* place;
  };
  const Case cases[] = {
      {"a byte that is not UTF-8", "<PXIndexingConfig>\n<PathLogs>/data/caf\xE9.log</PathLogs></PXIndexingConfig>",
       "line 2, column "},
      {"a bare ampersand", "<PXIndexingConfig><PathFoldersList>/data/A & B.xml</PathFoldersList></PXIndexingConfig>",
       "line 1, column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppletTestEnvironment env;
    env.InstallService();
    const fs::path config = env.ServiceDirectory() / "VeltraneConfig.xml";
    env.WriteFile(config, c.text);
    std::string said;
    MessageAnswerer answerer(said);
    OpenAndDrive([&](wxDialog* dialog) {
      for (int i = 0; i < 100 && answerer.count == 0; ++i) LetItPaint(dialog);
      EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
      EXPECT_NE(said.find(c.place), std::string::npos) << said;

      answerer.SetAnswer(wxID_NO);
      Click(dialog, IDC_SAVE);
      EXPECT_NE(said.find("Replace it"), std::string::npos) << said;
      EXPECT_EQ(env.ReadFile(config), c.text);
      EXPECT_FALSE(fs::exists(config.string() + ".bak"));

      answerer.SetAnswer(wxID_YES);
      Get<wxTextCtrl>(dialog, IDC_LOG_PATH)->SetValue("/var/log/PXIndexing.log");
      Click(dialog, IDC_SAVE);
    });
    EXPECT_EQ(env.ReadFile(config.string() + ".bak"), c.text);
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

TEST_F(AppletWindowTest, FollowsAGrowingLogUntilAnItemIsExpanded) {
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

TEST_F(AppletWindowTest, OpenedOnALongLogThePageFollowsNewLines) {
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

TEST_F(AppletWindowTest, ScrollingAwayFromTheEndHoldsThePageAndScrollingBackResumes) {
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
TEST_F(AppletWindowTest, TheLogIsFollowedPastNulBytesAndHalfWrittenLines) {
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

TEST_F(AppletWindowTest, DuringABurstTheNewestLineStaysInView) {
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

// What the user does in the tree holds the page still until the newest line is chosen
// again; a log that did not change moves nothing.
TEST_F(AppletWindowTest, TheUsersSelectionAndViewAreKept) {
  const fs::path log = env_.Root() / "PXIndexing.log";
  InstallWithLog(log);
  for (int i = 0; i < 80; ++i) AppendLogLine("line " + std::to_string(i));

  struct Case {
    const char* name;
    std::function<void(wxTreeCtrl*)> act;
  };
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
  const Case cases[] = {
      {"a line clicked",
       [](wxTreeCtrl* tree) {
         wxTreeItemIdValue cookie;
         wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie);
         for (int i = 0; i < 5; ++i) item = tree->GetNextSibling(item);
         tree->SelectItem(item);
       }},
      {"Home pressed", [&](wxTreeCtrl* tree) { key(tree, WXK_HOME); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAndDrive([&](wxDialog* dialog) {
      auto* tree = Get<wxTreeCtrl>(dialog, IDC_ACTIVITY_TREE);
      wxWindow* page = dialog->FindWindow(IDD_ACTIVITY);
      LetItPaint(dialog);
      tree->SetFocus();
      c.act(tree);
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

      // Choosing the newest line follows the log again.
      tree->SelectItem(LastItem(tree));
      AppendLogLine("followed again");
      FireTimer(page);
      LetItPaint(dialog);
      EXPECT_EQ(tree->GetItemText(tree->GetSelection()), "10/12/26, 10:00:00 followed again");
    });
  }
}

TEST_F(AppletWindowTest, RebuildAsksThenEmptiesTheCataloguesAndClosesByItself) {
  env_.InstallService();
  const fs::path catalogue = env_.Root() / "archive" / "Catalogue_IS" / "F1";
  env_.WriteFile(catalogue / "segments", "index");
  env_.WriteFile(catalogue / "_0.cfs", "index");
  const fs::path list = env_.Root() / "Pellavox Folders.xml";
  env_.WriteFile(list, "<Folders><Folder><Reference>F1</Reference><ArchivePath>" + (env_.Root() / "archive").string() +
                           "</ArchivePath><UseMIS>TRUE</UseMIS></Folder></Folders>");
  env_.WriteFile(env_.ServiceDirectory() / "VeltraneConfig.xml",
                 "<PXIndexingConfig><PathFoldersList>" + list.string() + "</PathFoldersList></PXIndexingConfig>");

  bool asked = false;
  OpenAndDrive([&](wxDialog* dialog) {
    EXPECT_TRUE(dialog->FindWindow(IDC_REBUILD)->IsEnabled());
    // First answered No: nothing happens.
    wxTheApp->CallAfter([] {
      if (wxDialog* rebuild = FindDialog("Rebuild Catalogues")) Click(rebuild, IDC_REBUILD_NO);
    });
    Click(dialog, IDC_REBUILD);
    EXPECT_TRUE(fs::exists(catalogue / "segments"));

    wxTheApp->CallAfter([&] {
      wxDialog* rebuild = FindDialog("Rebuild Catalogues");
      if (rebuild == nullptr) return;
      asked = true;
      LetItPaint(rebuild);
      Click(rebuild, IDC_REBUILD_YES);
      EXPECT_FALSE(rebuild->FindWindow(IDC_REBUILD_YES)->IsEnabled());
      EXPECT_FALSE(rebuild->FindWindow(IDC_REBUILD_NO)->IsEnabled());
      // Closing is refused while the rebuild runs.
      EXPECT_FALSE(rebuild->Close());
    });
    Click(dialog, IDC_REBUILD);  // returns once the timer has closed the dialog
  });
  EXPECT_TRUE(asked);
  EXPECT_FALSE(fs::exists(catalogue / "segments"));
  EXPECT_FALSE(fs::exists(catalogue / "_0.cfs"));
  EXPECT_TRUE(env_.ServiceEvents().empty());
}

// A service that will not stop keeps its catalogue: nothing is deleted and the user is
// told why, at once when the stop is refused, or when the user cancels the wait.
TEST_F(AppletWindowTest, ARebuildWhoseStopFailsDeletesNothing) {
  struct Case {
    const char* marker;  // how the test service answers STOP
    bool cancel;         // the user ends the wait with No
    const char* message;
  };
  const Case cases[] = {
      {"refuse-stop", false, "The Indexing Service cannot be stopped: no catalogue was deleted."},
      {"stop-slowly", true, "The rebuild was cancelled: no catalogue was deleted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    AppletTestEnvironment env;
    env.InstallService();
    env.WriteFile(env.ServiceDirectory() / c.marker, "");
    const fs::path catalogue = env.Root() / "archive" / "Catalogue_IS" / "F1";
    env.WriteFile(catalogue / "segments", "index");
    const fs::path list = env.Root() / "Pellavox Folders.xml";
    env.WriteFile(list, "<Folders><Folder><Reference>F1</Reference><ArchivePath>" + (env.Root() / "archive").string() +
                            "</ArchivePath><UseMIS>TRUE</UseMIS></Folder></Folders>");
    env.WriteFile(env.ServiceDirectory() / "VeltraneConfig.xml",
                  "<PXIndexingConfig><PathFoldersList>" + list.string() + "</PathFoldersList></PXIndexingConfig>");
    ASSERT_TRUE(StartServiceByName(SERVICE_NAME));

    std::string said;
    OpenAndDrive([&](wxDialog* dialog) {
      MessageAnswerer answerer(said);
      wxTheApp->CallAfter([&] {
        wxDialog* rebuild = FindDialog("Rebuild Catalogues");
        if (rebuild == nullptr) return;
        Click(rebuild, IDC_REBUILD_YES);
        if (c.cancel) {
          // The wait for the stop can be ended by the user.
          for (int i = 0; i < 3000 && !rebuild->FindWindow(IDC_REBUILD_NO)->IsEnabled(); ++i) {
            wxTheApp->Yield(true);
            usleep(10000);
          }
          EXPECT_TRUE(rebuild->FindWindow(IDC_REBUILD_NO)->IsEnabled());
          Click(rebuild, IDC_REBUILD_NO);
        }
      });
      Click(dialog, IDC_REBUILD);  // returns once the rebuild dialog has closed
    });
    EXPECT_EQ(said, c.message);
    EXPECT_TRUE(fs::exists(catalogue / "segments"));
    EXPECT_TRUE(MayServiceBeRunning(SERVICE_NAME));
    EXPECT_EQ(env.ServiceEvents(), (std::vector<std::string>{"start"}));
  }
}

TEST(AppletHostTest, TheHostOpensTheApplet) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  AppletTestEnvironment env;  // a private, empty service manager: "not installed"
  const std::string host = (AppletTestEnvironment::BinaryDirectory() / HOST_FILE_NAME).string();
  char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, environ), 0);

  // The host's own window: found by its title and owned by the host's process (other
  // tests may show a dialog of the same title on the same display meanwhile).
  const std::string find = std::string("for id in $(/usr/bin/xwininfo -root -tree | grep '\"") + kDialogTitle +
                           "\":' | awk '{print $1}'); do /usr/bin/xprop -id $id _NET_WM_PID; done "
                           "| grep -qx '_NET_WM_PID(CARDINAL) = " +
                           std::to_string(pid) + "'";
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;  // the host ended early
    shown = std::system(find.c_str()) == 0;
    if (!shown) usleep(100000);
  }
  EXPECT_TRUE(shown);
  if (shown) {
    EXPECT_GT(Spread(TakeScreenshot("applet-host.png")), 0.01);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace
