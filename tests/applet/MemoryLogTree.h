// A log tree in memory, for following what the activity-log reader does to its trees.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "applet/LogTree.h"

namespace applet_test {

class MemoryLogTree : public mistlake::ILogTree {
 public:
  struct Node {
    std::string text;
    int image = 0;
    Item parent = NoItem;
    std::vector<Item> children;
  };

  void DeleteAllItems() override {
    nodes_.clear();
    top_.clear();
    selected_ = NoItem;
    ++clears_;
  }
  Item InsertItem(const CString& text, int image, Item parent) override {
    const Item item = ++next_;
    nodes_[item] = Node{text.str(), image, parent, {}};
    (parent == NoItem ? top_ : nodes_.at(parent).children).push_back(item);
    return item;
  }
  CString GetItemText(Item item) const override { return nodes_.at(item).text; }
  void SetItemText(Item item, const CString& text) override { nodes_.at(item).text = text.str(); }
  void SelectItem(Item item) override { selected_ = item; }

  // The tree as text: one line per item, children indented by two blanks, error
  // images marked with "!".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (Item item : top_) Append(item, "", lines);
    return lines;
  }
  std::string SelectedText() const { return selected_ == NoItem ? "" : nodes_.at(selected_).text; }
  int Clears() const { return clears_; }

 private:
  void Append(Item item, const std::string& indent, std::vector<std::string>& lines) const {
    const Node& n = nodes_.at(item);
    lines.push_back(indent + (n.image == ImageError ? "!" : "") + n.text);
    for (Item child : n.children) Append(child, indent + "  ", lines);
  }

  std::map<Item, Node> nodes_;
  std::vector<Item> top_;
  Item next_ = 0;
  Item selected_ = NoItem;
  int clears_ = 0;
};

}  // namespace applet_test
