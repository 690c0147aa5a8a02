// Ids of the applet's dialogs and controls; the dialogs and their logic share them.
#pragma once

namespace mistlake {

// Configuration dialog.
constexpr int IDD_CONFIGURATION = 3002;
// The values 1 and 2 are also used by IDC_REBUILD_YES and IDC_REBUILD_NO, but the two pairs belong
// to different dialogs, so the ids never meet.
constexpr int IDC_SAVE = 1;
constexpr int IDC_CLOSE = 2;
// Shows the service program's path, or a note that the service is not installed; IDC_VERSION gets
// that program's last write time, not a version number.
constexpr int IDC_FILE = 3038;
constexpr int IDC_VERSION = 3039;
constexpr int IDC_STATUS = 3040;
// Start, Stop and Restart are enabled from the service state; with no service installed they stay
// disabled, along with Refresh and Status.
constexpr int IDC_START = 3041;
constexpr int IDC_STOP = 3042;
constexpr int IDC_RESTART = 3043;
constexpr int IDC_REFRESH = 3045;
constexpr int IDC_REBUILD = 1043;
constexpr int IDC_TAB = 3033;

// Monitoring page.
constexpr int IDD_MONITORING = 144;
constexpr int IDC_FOLDERS_LIST = 1032;
constexpr int IDC_BROWSE_FOLDERS_LIST = 1033;
constexpr int IDC_PLACE_ARCHIVE = 1041;
constexpr int IDC_PLACE_DIRECTORY = 1042;
constexpr int IDC_CATALOGUES = 3032;
constexpr int IDC_BROWSE_CATALOGUES = 1035;
constexpr int IDC_DISABLE_MONITORING = 1046;
constexpr int IDC_PRIORITY_LOW = 3070;
constexpr int IDC_PRIORITY_MEDIUM = 1034;
constexpr int IDC_PRIORITY_HIGH = 1036;

// Activity page.
constexpr int IDD_ACTIVITY = 145;
constexpr int IDC_ACTIVITY_TREE = 1037;
constexpr int IDC_ERROR_TREE = 1038;
constexpr int IDC_LOG_PATH = 1039;
constexpr int IDC_BROWSE_LOG = 1040;
constexpr int ACTIVITY_TIMER_ID = 1;
constexpr int ACTIVITY_TIMER_MS = 2000;

// Rebuild dialog.
constexpr int IDD_REBUILD = 146;
constexpr int IDC_REBUILD_YES = 1;
constexpr int IDC_REBUILD_NO = 2;
constexpr int IDC_PROGRESS = 1044;
constexpr int IDC_REBUILD_STATUS = 1045;
constexpr int REBUILD_TIMER_ID = 27;
constexpr int REBUILD_TIMER_MS = 1000;

}  // namespace mistlake
