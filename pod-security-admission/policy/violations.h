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
// kept) and, only when field errors are wanted, the field errors that came with them. It
// allocates nothing until an item is added or its list is asked for: a check keeps several
// collectors of which a denial usually fills one.
template <class T>
class Violations {
 public:
  explicit Violations(bool withFieldErrors) : withFieldErrors_(withFieldErrors) {}

  // Appends the item; each present error goes to the list when field errors are wanted.
  template <class... Errs>
  void Add(T item, Errs&&... errs) {
    if (data_.empty()) {
      // Room for a few at once: a denial usually names a few containers.
      data_.reserve(4);
    }
    data_.push_back(std::move(item));
    if (withFieldErrors_) {
      (Append(std::forward<Errs>(errs)), ...);
    }
  }

  bool Empty() const { return data_.empty(); }
  size_t Len() const { return data_.size(); }
  const std::vector<T>& Data() const { return data_; }
  // Absent when field errors are not wanted, else the list (empty when no error came).
  const std::shared_ptr<FieldErrorList>& Errs() const {
    if (withFieldErrors_ && !errs_) {
      errs_ = std::make_shared<FieldErrorList>();
    }
    return errs_;
  }
  // Moves the errors out, for a collector whose errors go on into another list; none when field
  // errors are not wanted.
  FieldErrorList TakeErrs() { return errs_ ? std::move(*errs_) : FieldErrorList{}; }

 private:
  void Append(std::optional<FieldError> err) {
    if (err) {
      List().push_back(std::move(*err));
    }
  }
  void Append(FieldErrorList errs) {
    FieldErrorList& list = List();
    for (FieldError& err : errs) {
      list.push_back(std::move(err));
    }
  }
  FieldErrorList& List() { return *Errs(); }

  bool withFieldErrors_;
  std::vector<T> data_;
  // Made on first use; mutable so that asking for an empty list makes one.
  mutable std::shared_ptr<FieldErrorList> errs_;
};

template <class T>
Violations<T> NewViolations(bool withFieldErrors) {
  return Violations<T>(withFieldErrors);
}

}  // namespace velmora::pod_security_admission::policy
