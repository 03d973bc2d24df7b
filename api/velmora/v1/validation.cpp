/*
 * Joins the findings of separate checks into one result by moving the elements of the second list
 * onto the end of the first, which keeps the order of both.
 */
#include "api/velmora/v1/validation.h"

#include <iterator>

namespace velmora::api::velmora::v1 {

void Append(FieldErrorList& to, FieldErrorList more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void Append(Findings& to, Findings more) {
  to.warnings.insert(to.warnings.end(), std::make_move_iterator(more.warnings.begin()),
                     std::make_move_iterator(more.warnings.end()));
  // Picks the FieldErrorList overload above; warnings and errors are joined separately and never
  // mix.
  Append(to.errors, std::move(more.errors));
}

}  // namespace velmora::api::velmora::v1
