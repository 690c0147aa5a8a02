// PX::CFolder: the operations that are more than storing a value.
#include "common/Folder.h"

#include <algorithm>

namespace PX {

bool CFolder::IsPlainReference(const CString& reference) {
  return !reference.IsEmpty() && reference != "." && reference != ".." && reference.Find(PATH_SEPARATOR) < 0;
}

void CFolder::AddAutomationPlugIn(const CString& name) {
  if (std::find(m_AutomationPlugIns.begin(), m_AutomationPlugIns.end(), name) == m_AutomationPlugIns.end())
    m_AutomationPlugIns.push_back(name);
}

}  // namespace PX
