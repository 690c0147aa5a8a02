// Writing the service configuration file, with the result the dialog needs to tell a failure.
#pragma once

#include "common/IndexingConfig.h"

namespace mistlake {

// Writes the record to path in the file's one written form; false when the file could
// not be written, or a setting holds bytes that are not UTF-8 (which the file, XML in
// UTF-8, cannot carry): the old file then stays as it was.
bool WriteIndexingConfig(const CIndexingConfig& config, const CString& path);

// The name the user knows of the first setting holding bytes that are not UTF-8
// ("folders-list path", ...); empty when every one can be written.
CString SettingThatIsNotUtf8(const CIndexingConfig& config);

}  // namespace mistlake
