#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform::jsonform {

// A list that remembers whether it was given at all. A default Slice is absent ("nil"); a list
// given explicitly with no elements is present and empty, and the two compare unequal, because
// queries and validation of the API types depend on the difference.
template <class T>
class Slice {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  Slice() = default;
  Slice(std::initializer_list<T> items) : items_(items), present_(true) {}
  explicit Slice(std::vector<T> items) : items_(std::move(items)), present_(true) {}
  // A present list without elements.
  static Slice Empty() {
    Slice s;
    s.present_ = true;
    return s;
  }

  bool is_nil() const { return !present_; }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }

  // Adding makes the list present.
  void push_back(T item) {
    present_ = true;
    items_.push_back(std::move(item));
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    present_ = true;
    return items_.emplace_back(std::forward<Args>(args)...);
  }
  iterator erase(const_iterator pos) { return items_.erase(pos); }
  // Removes the elements; the list stays present.
  void clear() { items_.clear(); }
  // Makes the list absent again.
  void reset() {
    items_.clear();
    present_ = false;
  }
  void reserve(size_t n) { items_.reserve(n); }

  const std::vector<T>& items() const { return items_; }
  // Mutable access makes the list present.
  std::vector<T>& items() {
    present_ = true;
    return items_;
  }

  bool operator==(const Slice&) const = default;

 private:
  std::vector<T> items_;
  bool present_ = false;
};

// A string-keyed map that remembers whether it was given at all, with keys in byte order (the
// order in which the JSON writer emits them). Same presence rules as Slice.
template <class V>
class Map {
 public:
  using map_type = std::map<std::string, V>;
  using iterator = typename map_type::iterator;
  using const_iterator = typename map_type::const_iterator;

  Map() = default;
  Map(std::initializer_list<typename map_type::value_type> items) : items_(items), present_(true) {}
  explicit Map(map_type items) : items_(std::move(items)), present_(true) {}
  static Map Empty() {
    Map m;
    m.present_ = true;
    return m;
  }

  bool is_nil() const { return !present_; }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  V& operator[](const std::string& key) {
    present_ = true;
    return items_[key];
  }
  const V& at(const std::string& key) const { return items_.at(key); }
  bool contains(const std::string& key) const { return items_.contains(key); }
  const_iterator find(const std::string& key) const { return items_.find(key); }
  iterator find(const std::string& key) { return items_.find(key); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t erase(const std::string& key) { return items_.erase(key); }
  void clear() { items_.clear(); }
  void reset() {
    items_.clear();
    present_ = false;
  }

  const map_type& items() const { return items_; }
  map_type& items() {
    present_ = true;
    return items_;
  }

  bool operator==(const Map&) const = default;

 private:
  map_type items_;
  bool present_ = false;
};

}  // namespace velmora::platform::jsonform
