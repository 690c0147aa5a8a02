// The Activity page: follows the service's activity log in two trees.
#pragma once

#include <memory>

#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include "applet/ActivityLogReader.h"
#include "applet/LogTree.h"
#include "common/IndexingConfig.h"

namespace mistlake::ui {

class UI_Tab_Log : public wxPanel {
 public:
  // A log tree that knows whether it shows its newest entries.
  class CTreeLogCtrl : public wxTreeCtrl, public ILogTree {
   public:
    CTreeLogCtrl(wxWindow* parent, int id, const wxRect& rect);

    // The toolkit's own overloads stay callable beside the log tree's.
    using wxTreeCtrl::GetItemText;
    using wxTreeCtrl::SelectItem;
    using wxTreeCtrl::SetItemText;

    void DeleteAllItems() override;
    Item InsertItem(const CString& text, int image, Item parent) override;
    CString GetItemText(Item item) const override;
    void SetItemText(Item item, const CString& text) override;
    void SelectItem(Item item) override;

    bool IsFollowing() const { return m_follow; }
    void SetFollowing(bool follow) { m_follow = follow; }
    // Selects and shows what the reader chose; only once the tree is thawed, since a
    // frozen tree has not laid out its new items and would scroll to the wrong place.
    void ShowSelection();

   private:
    void OnScrolled(wxEvent& event);
    void OnSelectionChanged(wxTreeEvent& event);
    void UpdateFollowing();

    wxImageList m_images;
    bool m_follow = true;
    Item m_toSelect = NoItem;
    // Set while the page itself changes the tree: what the tree reports then is not the user.
    bool m_changing = false;
  };

  explicit UI_Tab_Log(wxWindow* parent);
  ~UI_Tab_Log() override;

  void LoadFromConfig(const CIndexingConfig* config);
  void SaveToConfig(CIndexingConfig* config);
  // Reads anew with both trees following their end (the dialog's Refresh; named apart
  // from the window's own Refresh, which it would otherwise hide or make ambiguous).
  void RefreshLog();
  void ReadActivityLog(const CString& path);

  const CString& GetLogPath() const { return m_logPath; }

 private:
  void OnTimer(wxTimerEvent& event);
  void OnItemExpanding(wxTreeEvent& event);
  void OnBrowseLogFile(wxCommandEvent& event);
  CString ChooseLogFile();

  CString m_logPath;
  CTreeLogCtrl* m_activityTree;
  CTreeLogCtrl* m_errorTree;
  std::unique_ptr<CActivityLogReader> m_reader;
  wxTimer m_timer;
};

}  // namespace mistlake::ui
