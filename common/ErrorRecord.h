// One error record: what failed, where, when, with which codes and texts.
#pragma once

#include "platform/cstring.h"
#include "platform/ctime.h"

namespace PXEXCEPTION {

struct ErrorRecord {
  CString Module;           // the class or unit where the error arose
  CString Function;         // the operation that failed
  int Line = 0;             // the error site's source line
  CTime Time;               // moment of construction; 0 in a default record
  int ErrorCode = 0;        // the system's own error number; selects the catalogue text
  int InternalCode = 0;     // the failing component's own code
  CString DetailText;       // the failing component's message, without line feeds
  CString CatalogueText;    // the catalogue text of ErrorCode
  CString FileOrDirectory;  // the path concerned; may be empty
};

}  // namespace PXEXCEPTION
