// The rebuild dialog under X: asked, run, cancelled, and what the user is told.
#include "AppletWindowFixture.h"

namespace applet_window_test {
namespace {

class RebuildWindowTest : public AppletWindowTest {};

TEST_F(RebuildWindowTest, RebuildAsksThenEmptiesTheCataloguesAndClosesByItself) {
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
      EXPECT_EQ(rebuild->FindWindow(IDC_REBUILD_YES)->GetLabel(), "&Yes");
      EXPECT_EQ(rebuild->FindWindow(IDC_REBUILD_NO)->GetLabel(), "&No");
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
// told why, at once when the stop is refused, or when the user cancels the wait (with No,
// or with Escape after Yes was clicked with the pointer). A cancel is the user's choice,
// told with the information picture, and the dialog then shows the service still
// stopping, not stopped.
TEST_F(RebuildWindowTest, ARebuildWhoseStopFailsDeletesNothing) {
  enum class Cancel { None, NoButton, EscapeKey };
  struct Case {
    const char* marker;  // how the test service answers STOP
    Cancel cancel;       // how the user ends the wait
    const char* message;
    long icon;
    const char* status;  // the configuration dialog's Status afterwards
  };
  const Case cases[] = {
      {"refuse-stop", Cancel::None, "The Indexing Service cannot be stopped: no catalogue was deleted.", wxICON_ERROR,
       "Running"},
      {"stop-slowly", Cancel::NoButton, "The rebuild was cancelled: no catalogue was deleted.", wxICON_INFORMATION,
       "Stopping"},
      {"stop-slowly", Cancel::EscapeKey, "The rebuild was cancelled: no catalogue was deleted.", wxICON_INFORMATION,
       "Stopping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.marker << " " << static_cast<int>(c.cancel));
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
    long icon = 0;
    OpenAndDrive([&](wxDialog* dialog) {
      MessageAnswerer answerer(said);
      wxTheApp->CallAfter([&] {
        wxDialog* rebuild = FindDialog("Rebuild Catalogues");
        if (rebuild == nullptr) return;
        wxWindow* yes = rebuild->FindWindow(IDC_REBUILD_YES);
        wxUIActionSimulator input;
        if (c.cancel == Cancel::EscapeKey) {
          LetItPaint(rebuild);
          input.MouseMove(yes->GetScreenRect().GetPosition() + yes->GetSize() / 2);
          LetItPaint(rebuild);
          input.MouseClick();
          for (int i = 0; i < 500 && yes->IsEnabled(); ++i) LetItPaint(rebuild);
        } else {
          Click(rebuild, IDC_REBUILD_YES);
        }
        if (c.cancel == Cancel::None) return;
        // The wait for the stop can be ended by the user.
        for (int i = 0; i < 3000 && !rebuild->FindWindow(IDC_REBUILD_NO)->IsEnabled(); ++i) {
          wxTheApp->Yield(true);
          usleep(10000);
        }
        EXPECT_TRUE(rebuild->FindWindow(IDC_REBUILD_NO)->IsEnabled());
        if (c.cancel == Cancel::NoButton) {
          Click(rebuild, IDC_REBUILD_NO);
        } else {
          LetItPaint(rebuild);
          input.Char(WXK_ESCAPE);
        }
      });
      Click(dialog, IDC_REBUILD);  // returns once the rebuild dialog has closed
      icon = answerer.icon;
      EXPECT_EQ(Label(dialog, IDC_STATUS), c.status);
      EXPECT_FALSE(dialog->FindWindow(IDC_START)->IsEnabled());
    });
    EXPECT_EQ(said, c.message);
    EXPECT_EQ(icon, c.icon);
    EXPECT_TRUE(fs::exists(catalogue / "segments"));
    EXPECT_TRUE(MayServiceBeRunning(SERVICE_NAME));
    EXPECT_EQ(env.ServiceEvents(), (std::vector<std::string>{"start"}));
  }
}

}  // namespace
}  // namespace applet_window_test
