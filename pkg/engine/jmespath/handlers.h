/*
 * Declares the functions that do the work behind the library's names, all with one signature so
 * that the function table can store any of them as a plain handler. A call receives its arguments
 * by position and returns either a value or an error, which becomes the outcome of the query. The
 * context parameter is unnamed throughout this list.
 */
#pragma once

#include "jmespath/functions.h"
#include "pkg/engine/jmespath/arguments.h"

// The handlers of the function library. Each takes the argument list the registry has already
// tested against the function table and re-checks what it reads.
namespace velmora::pkg::engine::jmespath {

using velmora::jmespath::ExpRefContext;
using HandlerResult = Result<velmora::jmespath::Value>;

// Strings and matching.
HandlerResult jpfCompare(Args args, const ExpRefContext*);
HandlerResult jpfEqualFold(Args args, const ExpRefContext*);
HandlerResult jpfReplace(Args args, const ExpRefContext*);
HandlerResult jpfReplaceAll(Args args, const ExpRefContext*);
HandlerResult jpfToUpper(Args args, const ExpRefContext*);
HandlerResult jpfToLower(Args args, const ExpRefContext*);
HandlerResult jpfTrim(Args args, const ExpRefContext*);
HandlerResult jpfTrimPrefix(Args args, const ExpRefContext*);
HandlerResult jpfSplit(Args args, const ExpRefContext*);
HandlerResult jpPatternMatch(Args args, const ExpRefContext*);
HandlerResult jpLabelMatch(Args args, const ExpRefContext*);
HandlerResult jpToBoolean(Args args, const ExpRefContext*);

// Regular expressions.
HandlerResult jpRegexReplaceAll(Args args, const ExpRefContext*);
HandlerResult jpRegexReplaceAllLiteral(Args args, const ExpRefContext*);
HandlerResult jpRegexMatch(Args args, const ExpRefContext*);

// Arithmetic on numbers, quantities and durations.
HandlerResult jpAdd(Args args, const ExpRefContext*);
// Takes a single array, unlike its neighbours, which take two values.
HandlerResult jpSum(Args args, const ExpRefContext*);
HandlerResult jpSubtract(Args args, const ExpRefContext*);
HandlerResult jpMultiply(Args args, const ExpRefContext*);
HandlerResult jpDivide(Args args, const ExpRefContext*);
HandlerResult jpModulo(Args args, const ExpRefContext*);
HandlerResult jpRound(Args args, const ExpRefContext*);

// Encodings, paths, structures and digests.
HandlerResult jpBase64Decode(Args args, const ExpRefContext*);
HandlerResult jpBase64Encode(Args args, const ExpRefContext*);
// Works on the text of the path: ".." removes the name before it, and an empty string stays empty.
HandlerResult jpPathCanonicalize(Args args, const ExpRefContext*);
// Counts characters, not bytes. A fraction is cut off, and a negative length or one as large as
// 1e19 gives an empty string.
HandlerResult jpTruncate(Args args, const ExpRefContext*);
// Expects exactly one JSON value, with blanks around it allowed. If a member name is repeated, the
// last one wins.
HandlerResult jpParseJson(Args args, const ExpRefContext*);
HandlerResult jpParseYAML(Args args, const ExpRefContext*);
// A missing key or index is an ordinary null result, not an error.
HandlerResult jpLookup(Args args, const ExpRefContext*);
HandlerResult jpItems(Args args, const ExpRefContext*);
// The key list decides the size: each key without a partner gets null, and a repeated key keeps
// its last value.
HandlerResult jpObjectFromLists(Args args, const ExpRefContext*);
HandlerResult jpSemverCompare(Args args, const ExpRefContext*);
HandlerResult jpRandom(Args args, const ExpRefContext*);
HandlerResult jpX509Decode(Args args, const ExpRefContext*);
HandlerResult jpIsExternalURL(Args args, const ExpRefContext*);
HandlerResult jpSha256(Args args, const ExpRefContext*);
HandlerResult jpSha1(Args args, const ExpRefContext*);
HandlerResult jpMd5(Args args, const ExpRefContext*);

// Times and durations.
HandlerResult jpTimeSince(Args args, const ExpRefContext*);
HandlerResult jpTimeNow(Args args, const ExpRefContext*);
HandlerResult jpTimeNowUtc(Args args, const ExpRefContext*);
HandlerResult jpTimeToCron(Args args, const ExpRefContext*);
HandlerResult jpTimeAdd(Args args, const ExpRefContext*);
// An integer in the layout's place makes this one read epoch seconds, so the two time_parse
// handlers are not interchangeable.
HandlerResult jpTimeParse(Args args, const ExpRefContext*);
// time_parse of the template variant: no epoch-seconds reading.
HandlerResult jpTimeParseLayout(Args args, const ExpRefContext*);
HandlerResult jpTimeUtc(Args args, const ExpRefContext*);
HandlerResult jpTimeDiff(Args args, const ExpRefContext*);
HandlerResult jpTimeBefore(Args args, const ExpRefContext*);
HandlerResult jpTimeAfter(Args args, const ExpRefContext*);
HandlerResult jpTimeBetween(Args args, const ExpRefContext*);
HandlerResult jpTimeTruncate(Args args, const ExpRefContext*);

}  // namespace velmora::pkg::engine::jmespath
