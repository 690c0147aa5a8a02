// The applet's real windows under X, as the window tests drive them: the module opened
// through its Control Panel entry, its dialogs driven control by control from inside
// their modal loops, message boxes answered, and the screen photographed.
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/display.h>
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

namespace applet_window_test {

using namespace mistlake;
using applet_test::AppletTestEnvironment;
namespace fs = std::filesystem;

constexpr const char* kDialogTitle = "PX Indexing Service Configuration:";

inline wxDialog* FindDialog(const wxString& title) {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog->GetTitle() == title && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

// Answers the next message box with the given button once it shows.
inline void AnswerNextMessage(int answer, std::string* text = nullptr) {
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
inline void DismissNextMessage(Dismissal how, bool* shown) {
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
      icon = box->GetMessageDialogStyle() & wxICON_MASK;
      if (onShow) onShow(box);
      ++count;
      box->EndModal(answer_);
    }
  }
  int count = 0;
  long icon = 0;  // the last box's picture: wxICON_ERROR, wxICON_INFORMATION...
  // Looks at each box before it is answered.
  std::function<void(wxGenericMessageDialog*)> onShow;

 private:
  std::string& said_;
  int answer_;
};

// Answers each message box as a user does: the pointer moved onto its OK (or Yes) button
// and clicked, once the box shows. Keeps the last text.
class PointerMessageAnswerer : public wxTimer {
 public:
  explicit PointerMessageAnswerer(std::string& said) : said_(said) { Start(50); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxGenericMessageDialog*>(w);
      if (box == nullptr || !box->IsModal() || !box->IsShownOnScreen()) continue;
      // A click that the box did not take (a busy machine) is made again after a while;
      // a box that takes none must not hang the test.
      if (box == clicked_ && ++ticks_ % 40 != 0) continue;
      if (box == clicked_ && ticks_ > 400) {
        ADD_FAILURE() << "the box took no click: " << said_;
        box->EndModal(wxID_OK);
        continue;
      }
      wxWindow* button = box->FindWindow(wxID_OK) != nullptr ? box->FindWindow(wxID_OK) : box->FindWindow(wxID_YES);
      if (button == nullptr) continue;
      said_ = box->GetMessage().utf8_string();
      if (box != clicked_) ticks_ = 0;
      clicked_ = box;
      wxUIActionSimulator input;
      input.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
      wxTheApp->Yield(true);
      input.MouseClick();
      ++count;
    }
  }
  int count = 0;

 private:
  std::string& said_;
  wxWindow* clicked_ = nullptr;
  int ticks_ = 0;
};

// Lets the toolkit map and paint what is shown.
inline void LetItPaint(wxWindow* window) {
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

// The signs a text shows, in order, without its blanks, line breaks and direction marks:
// what a message box must show of its message, however it breaks the rows. A byte that is
// not UTF-8 (carried as U+DC80..U+DCFF) shows as one replacement sign.
inline std::wstring SignsOf(const wxString& text) {
  std::wstring signs;
  for (wchar_t c : text.ToStdWstring()) {
    if (c == L' ' || c == L'\n' || c == 0x200E || c == 0x200F) continue;
    signs += c >= 0xDC80 && c <= 0xDCFF ? wchar_t{0xFFFD} : c;
  }
  return signs;
}

// What of a shown message cannot be read: the box or its buttons reaching past the
// screen, a row of its text cut by the box, a sign of the message it does not show, or a
// scrolled text whose first or last row cannot be brought into view. Empty when it reads
// whole.
inline std::string CutOffPartsOf(wxGenericMessageDialog* box) {
  std::string cut;
  const wxRect screen = wxDisplay(box).GetGeometry();
  const wxRect outer = box->GetScreenRect();
  if (!screen.Contains(outer)) {
    cut += "the box reaches past the screen: " + std::to_string(outer.GetRight()) + " x " +
           std::to_string(outer.GetBottom()) + "; ";
  }
  for (int id : {wxID_OK, wxID_YES, wxID_NO}) {
    wxWindow* button = box->FindWindow(id);
    if (button != nullptr && !screen.Contains(button->GetScreenRect())) cut += "a button is off the screen; ";
  }
  const wxRect inside(wxPoint(0, 0), box->GetClientSize());
  wxString shown;
  for (wxWindow* child : box->GetChildren()) {
    if (auto* text = dynamic_cast<wxStaticText*>(child)) {
      if (!inside.Contains(text->GetRect()) || text->GetSize().x < text->GetBestSize().x ||
          text->GetSize().y < text->GetBestSize().y) {
        cut += "cut: " + text->GetLabel().Left(60).utf8_string() + "...; ";
      }
      shown += text->GetLabelText();
    } else if (auto* scrolled = dynamic_cast<wxTextCtrl*>(child)) {
      if (!inside.Contains(scrolled->GetRect())) cut += "the scrolled text is cut; ";
      shown += scrolled->GetValue();
      const wxRect view(wxPoint(0, 0), scrolled->GetClientSize());
      // Its first row shows, and its last one can be scrolled into view.
      if (!view.Contains(scrolled->PositionToCoords(0))) cut += "the first row does not show; ";
      const long last = scrolled->GetLastPosition();
      scrolled->ShowPosition(last);
      for (int i = 0; i < 100 && !view.Contains(scrolled->PositionToCoords(last)); ++i) LetItPaint(box);
      if (!view.Contains(scrolled->PositionToCoords(last))) cut += "the last row cannot be scrolled into view; ";
    }
  }
  const std::wstring said = SignsOf(box->GetMessage());
  const std::wstring signs = SignsOf(shown);
  if (signs != said) {
    const size_t from =
        static_cast<size_t>(std::mismatch(said.begin(), said.end(), signs.begin(), signs.end()).first - said.begin());
    cut += "not shown from: " + wxString(said.substr(from, 60)).utf8_string() + "...; ";
  }
  return cut;
}

inline void Click(wxWindow* parent, int id) {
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

inline std::string Label(wxWindow* parent, int id) { return parent->FindWindow(id)->GetLabel().utf8_string(); }

inline std::vector<std::string> Items(wxTreeCtrl* tree) {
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

inline void FireTimer(wxWindow* page) {
  wxTimer any;
  wxTimerEvent tick(any);
  page->GetEventHandler()->ProcessEvent(tick);
}

// The standard deviation of a picture's pixels; 0 for a blank one.
inline double Spread(const fs::path& picture) {
  const std::string command = "/usr/bin/convert '" + picture.string() + "' -format '%[fx:standard_deviation]' info:";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double value = -1;
  if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
  pclose(pipe);
  return value;
}

inline fs::path TakeScreenshot(const std::string& name) {
  const fs::path picture = AppletTestEnvironment::BinaryDirectory().parent_path() / name;
  std::error_code ec;
  fs::remove(picture, ec);
  const std::string command = "/usr/bin/import -window root '" + picture.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return picture;
}

class AppletWindowTest : public ::testing::Test {
 protected:
  // The toolkit is started once for the whole program: GTK keeps widgets of its own that
  // do not survive an end and a new start, and each file's suite comes here.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr || started_) return;
    started_ = true;
    static int argc = 1;
    static char name[] = "applet_window_tests";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp());
    toolkit_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }

 public:
  // Once every suite has run (a global test environment calls it).
  static void EndToolkit() {
    if (!toolkit_) return;
    wxTheApp->OnExit();
    wxEntryCleanup();
    toolkit_ = false;
  }

 protected:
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
  static inline bool started_ = false;
  AppletTestEnvironment env_;
  fs::path log_;
  void* handle_ = nullptr;
  APPLET_PROC applet_ = nullptr;
};

}  // namespace applet_window_test
