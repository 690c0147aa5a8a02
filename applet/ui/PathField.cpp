// A text field holding a path, which may hold bytes that are not UTF-8.
#include "applet/ui/PathField.h"

#include <optional>
#include <string>
#include <vector>

#include <wx/clntdata.h>
#include <wx/textctrl.h>

#include "platform/encoding.h"

namespace mistlake::ui {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
// The byte-exact conversion carries a byte that is not UTF-8 as U+DC80..U+DCFF.
bool IsRawByte(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// What each replacement sign of the field stands for, in order: a byte, or itself.
class ShownSigns : public wxClientData {
 public:
  std::vector<std::optional<wchar_t>> signs;
};

}  // namespace

void SetPathField(wxTextCtrl* field, const CString& text, bool sendEvent) {
  std::wstring shown = platform::AnsiToWide(text.str());
  auto* data = new ShownSigns;
  for (wchar_t& c : shown) {
    if (IsRawByte(c)) {
      data->signs.emplace_back(c);
      c = kReplacement;
    } else if (c == kReplacement) {
      data->signs.emplace_back(std::nullopt);
    }
  }
  field->SetClientObject(data);  // the field owns it, and frees the one before
  if (sendEvent) {
    field->SetValue(wxString(shown));
  } else {
    field->ChangeValue(wxString(shown));
  }
}

CString GetPathField(const wxTextCtrl* field) {
  std::wstring text = field->GetValue().ToStdWstring();
  const auto* data = dynamic_cast<const ShownSigns*>(field->GetClientObject());
  size_t next = 0;
  for (wchar_t& c : text) {
    if (c != kReplacement || data == nullptr || next >= data->signs.size()) continue;
    // A sign the user typed or deleted shifts those after it: they are given back in order.
    if (const std::optional<wchar_t>& byte = data->signs[next++]) c = *byte;
  }
  return CString(platform::WideToAnsi(text));
}

}  // namespace mistlake::ui
