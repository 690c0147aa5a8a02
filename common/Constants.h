// The product's shared constants that this system reads.
#pragma once

namespace PX {

// Version and build shown in the error log's header.
constexpr const char* ERRORLOG_VERSION = "2.00";
constexpr const char* ERRORLOG_BUILD = "460";

// The product's data exchange library; named in the web-service connection message.
constexpr const char* DATAEXCHANGE_LIBRARY = "Tarnholt.DataExchange.dll";

// Approval rule a folder gets when its list entry names none.
constexpr const char* DEFAULT_APPROVAL_RULE = "DEFAULT APPROVAL";

// The product's own name for its folders-list file.
constexpr const char* FOLDERS_LIST_FILE_NAME = "Pellavox Folders.xml";

// What the service, its installer and the applet agree on besides the configuration file:
// the registry value naming the folders-list file, the marker that ends the service's
// indexing work, and the activity log's default name (all in the program's directory).
constexpr const char* OPTIONS_KEY = "Software\\Tarnholt Application\\Veltrane\\Options";
constexpr const char* FOLDER_LIST_VALUE = "FolderList";
constexpr const char* STOP_MARKER = "_stop_";
constexpr const char* ACTIVITY_LOG_FILE_NAME = "PXIndexing.log";

}  // namespace PX
