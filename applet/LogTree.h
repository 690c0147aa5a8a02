// What the activity-log reader needs of a tree control: append, rename, select, clear.
#pragma once

#include <cstdint>

#include "platform/cstring.h"

namespace mistlake {

class ILogTree {
 public:
  using Item = std::intptr_t;  // 0 names no item
  static constexpr Item NoItem = 0;
  static constexpr int ImageLine = 0;
  static constexpr int ImageError = 1;

  virtual ~ILogTree() = default;
  virtual void DeleteAllItems() = 0;
  // Appends an item as the last child of parent, or at the end of the top level.
  virtual Item InsertItem(const CString& text, int image, Item parent = NoItem) = 0;
  virtual CString GetItemText(Item item) const = 0;
  virtual void SetItemText(Item item, const CString& text) = 0;
  // Selects the item and scrolls it into view.
  virtual void SelectItem(Item item) = 0;
};

}  // namespace mistlake
