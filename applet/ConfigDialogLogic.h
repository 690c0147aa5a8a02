// What the configuration dialog does, apart from its window: service fields, commands, settings.
#pragma once

#include "common/IndexingConfig.h"
#include "platform/cstring.h"

namespace mistlake {

enum class MessageIcon { Information, Error, Question };

// The dialog's window as its logic sees it.
class IConfigDialogView {
 public:
  virtual ~IConfigDialogView() = default;
  virtual void SetControlText(int id, const CString& text) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void ShowMessage(const CString& text, MessageIcon icon) = 0;
  virtual bool AskYesNo(const CString& text) = 0;
  virtual void SetWaitCursor(bool wait) = 0;
  // The two pages' share of the settings.
  virtual void LoadMonitoringPage(const CIndexingConfig& config) = 0;
  virtual void SaveMonitoringPage(CIndexingConfig& config) = 0;
  virtual void LoadActivityPage(const CIndexingConfig& config) = 0;
  virtual void SaveActivityPage(CIndexingConfig& config) = 0;
  virtual void RefreshActivityPage() = 0;
  virtual void ShowRebuildDialog(const CIndexingConfig& config) = 0;
};

class CConfigDialogLogic {
 public:
  explicit CConfigDialogLogic(IConfigDialogView& view) : m_view(view) {}

  // The service part of the dialog's opening, then the settings.
  void OnInitDialog();
  void Refresh();
  void OnStart();
  void OnStop();
  void OnRestart();
  void OnSave();
  void OnRebuild();
  void LoadSettings();
  // Tells the user when the settings file could not be read on opening.
  void TellUnreadSettings();
  // False when the file could not be written (the user has been told), or the user
  // would not have an unread file replaced.
  bool SaveSettings();

  static CString GetConfigFilePath();
  static CString GetDefaultLogPath();
  // Why the settings file at path cannot be read; empty when it can, or is missing.
  static CString UnreadReason(const CString& path);
  // The parser's "line L, column C: its words" told in the applet's words, place kept.
  static CString DescribeXmlFault(const CString& parserError);

 private:
  void ShowServiceState(bool running);
  // The state as the service manager reads it (1..7; 0 or -1 when it cannot be read).
  void ShowServiceState(int state);
  static CString StateText(int state);
  // Asked before an unread settings file is written over; keeps a copy of it beside.
  bool MayReplaceUnreadFile(const CString& path);
  // Copies the file to backup with the file's owner, group and mode.
  static bool KeepCopy(const CString& path, const CString& backup);
  // The directory of path when this user may not write it; empty when it may.
  static CString UnwritableDirectory(const CString& path);

  IConfigDialogView& m_view;
  CString m_unreadReason;
};

}  // namespace mistlake
