/*
 * Inserts a shift after the pivot in the references found in a text. Matches are collected from
 * the original text first, then rewritten one by one in a copy, so edits do not disturb the
 * search. A reference without the pivot is logged and left as it was.
 */
#include "pkg/engine/variables/references.h"

#include <re2/re2.h>

#include <vector>

#include "pkg/engine/variables/regex/regex.h"

namespace velmora::pkg::engine::variables {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// as it does below, cannot loop forever.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) {
    return;
  }
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string FindAndShiftReferences(const logging::Logger& logger, std::string_view text,
                                   std::string_view shift, std::string_view pivot) {
  const re2::RE2& pattern = regex::ReferencePattern();
  std::vector<std::string> matches;
  for (size_t pos = 0; pos <= text.size();) {
    re2::StringPiece match;
    if (!pattern.Match(text, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
      break;
    }
    matches.emplace_back(match.data(), match.size());
    const size_t end = static_cast<size_t>(match.data() - text.data()) + match.size();
    // An empty match moves on by one character, or the loop would stay in place.
    pos = match.empty() ? end + 1 : end;
  }

  std::string out(text);
  for (const std::string& match : matches) {
    // A match can include text before "$("; it is set aside and put back unchanged.
    const size_t start = match.find("$(");
    const std::string carried = match.substr(0, start);
    std::string reference = match.substr(start);
    std::string local_pivot(pivot);
    const size_t at = reference.find(local_pivot);
    if (at == std::string::npos) {
      logger.Error(
          Error::Format("failed to shift reference: pivot value \"{}\" was not found", pivot),
          "pivot search failed");
      continue;
    }
    if (pivot == "anyPattern") {
      // Each reference keeps its own rule index.
      const size_t index_start = at + local_pivot.size() + 1;
      std::string index;
      if (index_start <= reference.size()) {
        const size_t index_end = reference.find('/', index_start);
        index =
            reference.substr(index_start, index_end == std::string::npos ? std::string::npos
                                                                         : index_end - index_start);
      }
      // With shift "x", "anyPattern/0/spec" becomes "anyPattern/0/x/spec".
      local_pivot += "/" + index;
    }
    ReplaceAll(reference, local_pivot, local_pivot + "/" + std::string(shift));
    const size_t where = out.find(match);
    if (where != std::string::npos) {
      out.replace(where, match.size(), carried + reference);
    }
  }
  return out;
}

}  // namespace velmora::pkg::engine::variables
