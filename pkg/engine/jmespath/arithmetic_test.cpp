/*
 * Evaluates expressions that call the arithmetic functions and compares the outcomes with tables.
 * A row holds the expression, the input document and the expected JSON, or a message after "error:
 * ". In the expressions, backquotes enclose JSON literals and single quotes enclose raw strings,
 * so a backquoted 1 is a number while a quoted '1' is a string that is read as a quantity. That
 * difference decides the kind of each operand, and with it many of the expected results and
 * mismatches.
 */
#include <gtest/gtest.h>

#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::EvalCase;

TEST(Arithmetic, AddAndSubtractByKind) {
  // '1h' and '30m' do not add up because '30m' reads as a quantity of 30 thousandths; the minutes
  // have to be written '30m0s'. Quantities are summed across suffixes: 1024Mi + 512Mi gives
  // 1536Mi. The signed 64-bit nanosecond range ends a little above 2562047 hours, so that duration
  // is readable by itself but adding it to itself overflows, and so does subtracting it from its
  // negative.
  const EvalCase cases[] = {
      {"add(`1`, `2`)", "{}", "3"},
      {"add('1', '2')", "{}", R"("3")"},
      {"add('1m', '1m')", "{}", R"("2m")"},
      {"add('1Gi', '512Mi')", "{}", R"("1536Mi")"},
      {"add('0', '1Ki')", "{}", R"("1Ki")"},
      // A power-of-two quantity past the 64-bit range is read as 2^63-1 of its sign.
      {"add('8Ei', '0')", "{}", R"("9223372036854775807")"},
      {"subtract('1', '-217799.6Ei')", "{}", R"("9223372036854775808")"},
      {"divide('8Ei', '8Ei')", "{}", "1"},
      {"add('1h', '30m')", "{}", "error: JMESPath function 'add': Types mismatch"},
      {"add('1h', '30m0s')", "{}", R"("1h30m0s")"},
      {"add(`1`, '1')", "{}", "error: JMESPath function 'add': Types mismatch"},
      {"add(`true`, `1`)", "{}", "error: JMESPath function 'add': invalid operand"},
      {"add('abc', `1`)", "{}", "error: JMESPath function 'add': invalid operand"},
      {"add(`1`, `null`)", "{}", "error: JMESPath function 'add': invalid operand"},
      // The first operand is read first.
      {"add(`[]`, 'abc')", "{}", "error: JMESPath function 'add': invalid operand"},
      {"subtract(`5`, `7`)", "{}", "-2"},
      {"subtract('1Gi', '512Mi')", "{}", R"("512Mi")"},
      {"subtract('2h', '30m0s')", "{}", R"("1h30m0s")"},
      {"subtract('1', '1.5')", "{}", R"("-500m")"},
      {"add('2562047h', '2562047h')", "{}",
       "error: JMESPath function 'add': duration out of range"},
      {"subtract('-2562047h', '2562047h')", "{}",
       "error: JMESPath function 'subtract': duration out of range"},
  };
  RunServiceCases(*TestService(), cases);
}

TEST(Arithmetic, MultiplyAndDivide) {
  // The second operand in multiply('1Gi', '2') is a quantity because of its quotes, so the pair is
  // refused, while a plain number 2 would be accepted. Results may need a finer suffix than the
  // input: 1000 times 1e-7 is 0.0001, written "100u", and 5M divided by 2000000 is 2.5, written
  // "2500m". 10 / 3 is cut after nine decimals, giving 3333333333n. Doubling 2000000h passes the
  // limit of about 2562047 hours.
  const EvalCase cases[] = {
      {"multiply(`2`, `3`)", "{}", "6"},
      {"multiply('2Gi', `3`)", "{}", R"("6Gi")"},
      {"multiply(`3`, '2Gi')", "{}", R"("6Gi")"},
      {"multiply('500m', `3`)", "{}", R"("1500m")"},
      {"multiply('1h', `1.5`)", "{}", R"("1h30m0s")"},
      {"multiply(`1.5`, '1h')", "{}", R"("1h30m0s")"},
      {"multiply('1Gi', '2')", "{}", "error: JMESPath function 'multiply': Types mismatch"},
      {"multiply('1h', '1h')", "{}", "error: JMESPath function 'multiply': Types mismatch"},
      {"multiply('1k', `1e-7`)", "{}", R"("100u")"},
      {"multiply('2000000h', `2`)", "{}",
       "error: JMESPath function 'multiply': duration out of range"},
      {"divide(`10`, `4`)", "{}", "2.5"},
      {"divide(`1`, `0`)", "{}", "error: JMESPath function 'divide': Zero divisor passed"},
      {"divide('1', '0')", "{}", "error: JMESPath function 'divide': Zero divisor passed"},
      {"divide('1', `0`)", "{}", "error: JMESPath function 'divide': Zero divisor passed"},
      {"divide('1h', `0`)", "{}", "error: JMESPath function 'divide': Zero divisor passed"},
      {"divide('1h', '0s')", "{}", "error: JMESPath function 'divide': Zero divisor passed"},
      {"divide(`1`, '1')", "{}", "error: JMESPath function 'divide': Types mismatch"},
      // The pair of kinds is tested before the divisor.
      {"divide(`1`, '0')", "{}", "error: JMESPath function 'divide': Types mismatch"},
      // Exact quotients at nano precision.
      {"divide('10', `4`)", "{}", R"("2500m")"},
      {"divide('2.5', `2`)", "{}", R"("1250m")"},
      {"divide('5M', `2000000`)", "{}", R"("2500m")"},
      {"divide('5M', `2`)", "{}", R"("2500k")"},
      {"divide('1Gi', `2`)", "{}", R"("512Mi")"},
      {"divide('10', `3`)", "{}", R"("3333333333n")"},
      {"divide('1Gi', '512Mi')", "{}", "2"},
      {"divide('1h', '30m0s')", "{}", "2"},
      {"divide('1h', `4`)", "{}", R"("15m0s")"},
      {"divide('1h', '1Ki')", "{}", "error: JMESPath function 'divide': Types mismatch"},
      {"divide('1h', `1e-300`)", "{}", "error: JMESPath function 'divide': duration out of range"},
  };
  RunServiceCases(*TestService(), cases);
}

TEST(Arithmetic, ModuloChecksInOrder) {
  // The rows that break two rules at once fix the order of the checks: 7.5 modulo 0 complains
  // about the non-integer, not about the zero. 1e19 is whole but outside the signed 64-bit range
  // and gets that same message. The sign follows the dividend, so -7 modulo 3 is -1, and -1h
  // modulo 25m0s is -10m0s, since 60 is 2 times 25 plus 10. The smallest 64-bit integer modulo -1
  // is 0.
  const EvalCase cases[] = {
      {"modulo(`7`, `3`)", "{}", "1"},
      {"modulo(`-7`, `3`)", "{}", "-1"},
      {"modulo(`7.5`, `2`)", "{}",
       "error: JMESPath function 'modulo': Non-integer argument(s) passed for modulo"},
      {"modulo(`7`, `0`)", "{}", "error: JMESPath function 'modulo': Zero divisor passed"},
      {"modulo(`7.5`, `0`)", "{}",
       "error: JMESPath function 'modulo': Non-integer argument(s) passed for modulo"},
      {"modulo(`1e19`, `3`)", "{}",
       "error: JMESPath function 'modulo': Non-integer argument(s) passed for modulo"},
      {"modulo(`-9223372036854775808`, `-1`)", "{}", "0"},
      {"modulo(`9223372036854775808`, `3`)", "{}",
       "error: JMESPath function 'modulo': Non-integer argument(s) passed for modulo"},
      {"modulo('10', '3')", "{}", R"("1")"},
      {"modulo('1Ki', '1000')", "{}", R"("24")"},
      {"modulo('3Ki', '2Ki')", "{}", R"("1Ki")"},
      {"modulo('1.5', '1')", "{}",
       "error: JMESPath function 'modulo': Non-integer argument(s) passed for modulo"},
      {"modulo('1', '0')", "{}", "error: JMESPath function 'modulo': Zero divisor passed"},
      {"modulo('-9223372036854775808', '-1')", "{}", R"("0")"},
      {"modulo('1h', '25m0s')", "{}", R"("10m0s")"},
      {"modulo('-1h', '25m0s')", "{}", R"("-10m0s")"},
      {"modulo('1h', '0s')", "{}", "error: JMESPath function 'modulo': Zero divisor passed"},
      {"modulo('1h', `2`)", "{}", "error: JMESPath function 'modulo': Types mismatch"},
  };
  RunServiceCases(*TestService(), cases);
}

TEST(Arithmetic, SumFoldsFromTheFirstElement) {
  // One element passes through untouched, which is why [true] succeeds and '1024Mi' keeps its
  // spelling. Adding '0' forces a real addition, and the result is then rewritten as "1Gi". With
  // more elements the fold goes left to right: 1Gi + 512Mi is 1536Mi, and another 512Mi makes 2Gi.
  // Errors from the inner addition carry the name sum.
  const EvalCase cases[] = {
      {"sum(`[1, 2, 3]`)", "{}", "6"},
      {"sum(['1Gi', '512Mi', '512Mi'])", "{}", R"("2Gi")"},
      {"sum(['1Gi', '1Mi'])", "{}", R"("1025Mi")"},
      {"sum(['1h', '30m0s'])", "{}", R"("1h30m0s")"},
      {"sum(`[]`)", "{}",
       "error: JMESPath function 'sum': at least one element in the array is required"},
      {"sum(`[true]`)", "{}", "true"},
      {"sum(['1024Mi'])", "{}", R"("1024Mi")"},
      {"sum(['1024Mi', '0'])", "{}", R"("1Gi")"},
      {"sum([`1`, '1'])", "{}", "error: JMESPath function 'sum': Types mismatch"},
      {"sum(`[1, true]`)", "{}", "error: JMESPath function 'sum': invalid operand"},
      {"sum(@)", "[1, 2]", "3"},
  };
  RunServiceCases(*TestService(), cases);
}

TEST(Arithmetic, RoundHalvesAwayFromZero) {
  // 1.005 gives 1 at two places because the nearest double lies just under 1.005.
  // 0.49999999999999994 is the largest double below one half; adding 0.5 and taking the floor
  // would wrongly give 1. 4503599627370497 is 2^52 + 1, where doubles are already whole, and it
  // must come back unchanged. A count of 1e19 places is whole but too large for an integer, so it
  // shares the message for 1.5.
  const EvalCase cases[] = {
      {"round(`2.5`, `0`)", "{}", "3"},
      {"round(`-2.5`, `0`)", "{}", "-3"},
      {"round(`1.2345`, `3`)", "{}", "1.235"},
      {"round(`1.005`, `2`)", "{}", "1"},
      {"round(`0.49999999999999994`, `0`)", "{}", "0"},
      {"round(`4503599627370497`, `0`)", "{}", "4503599627370497"},
      {"round(`2.5`, `1.5`)", "{}",
       "error: JMESPath function 'round': Non-integer argument(s) passed for round off"},
      {"round(`2.5`, `1e19`)", "{}",
       "error: JMESPath function 'round': Non-integer argument(s) passed for round off"},
      {"round(`2.5`, `-1`)", "{}",
       "error: JMESPath function 'round': 2 argument is out of bounds (-1)"},
      // Beyond the double range the value has nothing left to round.
      {"round(`1e300`, `10`)", "{}", "1e+300"},
      {"round(`0`, `400`)", "{}", "0"},
      {"round(`1.5`, `400`)", "{}", "1.5"},
  };
  RunServiceCases(*TestService(), cases);
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
