// PX::CFolder: the one operation that is more than storing a value.
#include "common/Folder.h"

#include <algorithm>

namespace PX {

void CFolder::AddAutomationPlugIn(const CString& name) {
  if (std::find(m_AutomationPlugIns.begin(), m_AutomationPlugIns.end(), name) == m_AutomationPlugIns.end())
    m_AutomationPlugIns.push_back(name);
}

}  // namespace PX
