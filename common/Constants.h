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

}  // namespace PX
