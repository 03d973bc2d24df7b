#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/apimachinery/field_errors.h"

namespace velmora::pod_security_admission::policy {

using platform::apimachinery::FieldError;
using platform::apimachinery::FieldErrorList;

// The collector of a check's offending settings: the items in order of addition (duplicates
// kept) and, only when field errors are wanted, the field errors that came with them. Without
// field errors it holds no list and allocates nothing until an item is added.
template <class T>
class Violations {
 public:
  explicit Violations(bool withFieldErrors)
      : errs_(withFieldErrors ? std::make_shared<FieldErrorList>() : nullptr) {}

  // Appends the item; each present error goes to the list when field errors are wanted.
  template <class... Errs>
  void Add(T item, Errs&&... errs) {
    data_.push_back(std::move(item));
    if (errs_) {
      (Append(std::forward<Errs>(errs)), ...);
    }
  }

  bool Empty() const { return data_.empty(); }
  size_t Len() const { return data_.size(); }
  const std::vector<T>& Data() const { return data_; }
  // Absent when field errors are not wanted.
  const std::shared_ptr<FieldErrorList>& Errs() const { return errs_; }

 private:
  void Append(std::optional<FieldError> err) {
    if (err) {
      errs_->push_back(std::move(*err));
    }
  }
  void Append(FieldErrorList errs) {
    for (FieldError& err : errs) {
      errs_->push_back(std::move(err));
    }
  }

  std::vector<T> data_;
  std::shared_ptr<FieldErrorList> errs_;
};

template <class T>
Violations<T> NewViolations(bool withFieldErrors) {
  return Violations<T>(withFieldErrors);
}

}  // namespace velmora::pod_security_admission::policy
