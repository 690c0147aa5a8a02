// The error log.
#include "common/ErrorLog.h"

namespace PXEXCEPTION {
BOOL SetErrorLogPath(CString path) { return path.IsEmpty() ? FALSE : TRUE; }
BOOL WriteErrorLogRecord(const ErrorRecord&) { return FALSE; }
namespace detail {
void ResetErrorLogState() {}
CString FormatErrorLogLine(unsigned, const ErrorRecord&) { return CString(); }
}
}  // namespace PXEXCEPTION
