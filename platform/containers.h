// CArray, CList and CMap: the MFC containers the system uses, over the standard library.
//
// CMap reproduces MFC's iteration order because callers observe it: a hash table
// of 17 buckets by default, walked from bucket 0, newest entry first in a bucket.
#pragma once

#include <list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

// A position is a map node's address cast to this empty type: GetNextAssoc reads the node through
// it, so a position holds only while its entry stays in the map.
struct __POSITION {};
using POSITION = __POSITION*;

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
 public:
  int GetSize() const { return static_cast<int>(items_.size()); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return items_.empty(); }
  // A negative size empties the array; growing value-initialises the new elements.
  void SetSize(int size) { items_.resize(static_cast<size_t>(size < 0 ? 0 : size)); }

  int Add(ARG_TYPE item) {
    items_.push_back(item);
    return GetSize() - 1;
  }
  int Append(const CArray& other) {
    const int first = GetSize();
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    return first;
  }
  void Copy(const CArray& other) { items_ = other.items_; }

  // Indexed reads and writes, operator[] included, go through at(), so an index outside
  // 0..GetSize()-1 throws std::out_of_range.
  const TYPE& GetAt(int i) const { return items_.at(static_cast<size_t>(i)); }
  TYPE& ElementAt(int i) { return items_.at(static_cast<size_t>(i)); }
  void SetAt(int i, ARG_TYPE item) { items_.at(static_cast<size_t>(i)) = item; }
  // Grows to i + 1 elements first: SetAtGrow(5, x) on two items leaves six, items 2 to 4
  // value-initialised.
  void SetAtGrow(int i, ARG_TYPE item) {
    if (i >= GetSize()) SetSize(i + 1);
    items_[static_cast<size_t>(i)] = item;
  }
  TYPE& operator[](int i) { return ElementAt(i); }
  const TYPE& operator[](int i) const { return GetAt(i); }
  TYPE* GetData() { return items_.data(); }

  // Inserts count copies before index i; i equal to GetSize() appends them.
  void InsertAt(int i, ARG_TYPE item, int count = 1) {
    items_.insert(items_.begin() + i, static_cast<size_t>(count), item);
  }
  void RemoveAt(int i, int count = 1) {
    // Checks the whole range before erasing, so a bad range throws and removes nothing.
    if (i < 0 || count < 0 || i + count > GetSize()) throw std::out_of_range("CArray::RemoveAt");
    items_.erase(items_.begin() + i, items_.begin() + i + count);
  }
  void RemoveAll() { items_.clear(); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TYPE> items_;
};

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList {
 public:
  int GetCount() const { return static_cast<int>(items_.size()); }
  int GetSize() const { return GetCount(); }
  bool IsEmpty() const { return items_.empty(); }
  void AddTail(ARG_TYPE item) { items_.push_back(item); }
  void AddHead(ARG_TYPE item) { items_.push_front(item); }
  TYPE& GetHead() { return items_.front(); }
  TYPE& GetTail() { return items_.back(); }
  TYPE RemoveHead() {
    TYPE v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  TYPE RemoveTail() {
    TYPE v = std::move(items_.back());
    items_.pop_back();
    return v;
  }
  void RemoveAll() { items_.clear(); }
  // Removes the first element equal to item; true when one was found.
  bool Remove(ARG_TYPE item) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (*it == item) {
        items_.erase(it);
        return true;
      }
    return false;
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::list<TYPE> items_;
};

// MFC's hash of a string key: h = h * 33 + c over signed chars, 32-bit unsigned.
inline UINT HashKey(const char* key) {
  UINT h = 0;
  // h * 33 is computed as (h << 5) + h, wrapping modulo 2^32; chars are sign-extended first. "ab"
  // gives 97, then 97 * 33 + 98 = 3299.
  for (; *key; ++key) h = (h << 5) + h + static_cast<UINT>(static_cast<int>(static_cast<signed char>(*key)));
  return h;
}
inline UINT HashKey(const CString& key) { return HashKey(key.GetString()); }
template <class T>
inline UINT HashKey(T key) {
  // Integer and pointer keys drop their low four bits, so 32 and 40 both hash to 2 and share a
  // bucket.
  return static_cast<UINT>(static_cast<ULONGLONG>(key) >> 4);
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
 public:
  // A table size of zero falls back to 17 buckets.
  explicit CMap(UINT hashTableSize = 17) : buckets_(hashTableSize ? hashTableSize : 17) {}
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;

  // Resizes the (empty) table, as MFC allows before the first insertion.
  void InitHashTable(UINT size) {
    // Ignored once entries exist or for size zero: a node's bucket depends on the table size, so
    // resizing would strand existing entries.
    if (count_ == 0 && size > 0) buckets_ = std::vector<std::unique_ptr<Node>>(size);
  }
  UINT GetHashTableSize() const { return static_cast<UINT>(buckets_.size()); }
  int GetCount() const { return count_; }
  int GetSize() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  BOOL Lookup(ARG_KEY key, VALUE& value) const {
    const Node* n = Find(key);
    if (!n) return FALSE;
    value = n->value;
    return TRUE;
  }
  bool Contains(ARG_KEY key) const { return Find(key) != nullptr; }

  // Replacing a value keeps the entry's place; a new key goes to the head of its bucket.
  VALUE& operator[](ARG_KEY key) {
    // An existing key returns its value as it is; a new entry starts value-initialised before the
    // caller assigns it.
    if (Node* n = Find(key)) return n->value;
    const UINT b = Bucket(key);
    auto node = std::make_unique<Node>();
    node->key = KEY(key);
    // The bucket is stored so that GetNextAssoc can go on to the following buckets without hashing
    // the key again.
    node->bucket = b;
    node->next = std::move(buckets_[b]);
    buckets_[b] = std::move(node);
    ++count_;
    return buckets_[b]->value;
  }
  void SetAt(ARG_KEY key, ARG_VALUE value) { (*this)[key] = value; }

  BOOL RemoveKey(ARG_KEY key) {
    // Walking the owning pointers themselves unlinks the head of a bucket and any later node
    // alike; the move destroys the removed node.
    for (auto* link = &buckets_[Bucket(key)]; *link; link = &(*link)->next) {
      if ((*link)->key == KEY(key)) {
        *link = std::move((*link)->next);
        --count_;
        return TRUE;
      }
    }
    return FALSE;
  }
  void RemoveAll() {
    for (auto& b : buckets_) b.reset();
    count_ = 0;
  }

  // Null when the map is empty, which ends an iteration loop at once.
  POSITION GetStartPosition() const { return ToPos(FirstFrom(0)); }
  void GetNextAssoc(POSITION& pos, KEY& key, VALUE& value) const {
    const Node* n = reinterpret_cast<const Node*>(pos);
    key = n->key;
    value = n->value;
    // After the last node of the last non-empty bucket, FirstFrom finds nothing and the position
    // becomes null.
    pos = ToPos(n->next ? n->next.get() : FirstFrom(n->bucket + 1));
  }

  // Visits every entry in MFC's iteration order: f(const KEY&, VALUE&).
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& b : buckets_)
      for (const Node* n = b.get(); n; n = n->next.get()) f(n->key, n->value);
  }

 private:
  struct Node {
    KEY key{};
    // Mutable so that const Lookup and ForEach can still hand the callback a writable VALUE&.
    mutable VALUE value{};
    UINT bucket = 0;
    std::unique_ptr<Node> next;
  };

  // The hash modulo the table size: "ab" hashes to 3299, and 3299 % 17 puts it in bucket 1.
  UINT Bucket(ARG_KEY key) const { return HashKey(key) % static_cast<UINT>(buckets_.size()); }
  Node* Find(ARG_KEY key) const {
    for (Node* n = buckets_[Bucket(key)].get(); n; n = n->next.get())
      if (n->key == KEY(key)) return n;
    return nullptr;
  }
  const Node* FirstFrom(size_t bucket) const {
    for (size_t b = bucket; b < buckets_.size(); ++b)
      if (buckets_[b]) return buckets_[b].get();
    return nullptr;
  }
  static POSITION ToPos(const Node* n) { return reinterpret_cast<POSITION>(const_cast<Node*>(n)); }

  std::vector<std::unique_ptr<Node>> buckets_;
  int count_ = 0;
};
