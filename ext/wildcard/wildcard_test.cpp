#include "ext/wildcard/wildcard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace velmora::ext::wildcard {
namespace {

struct MatchCase {
  std::string pattern;
  std::string name;
  bool want;
};

TEST(MatchTest, Table) {
  const std::vector<MatchCase> cases = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      {"?", "", false},
      {"?", "\xC3\xA9", true},    // é: one code point in two bytes
      {"??", "\xC3\xA9", false},  // ... so two `?` need two code points
      {"a*", "a", true},
      {"*a", "ba", true},
      {"a*c", "abbc", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"A*", "abc", false},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"\\*", "\\anything", true},
      {"\\*", "anything", false},
      {"\xFF", "\xFE", true},  // two different invalid bytes are both U+FFFD
      {"\xFF", "\xEF\xBF\xBD", true},
      {"??", "\xC0\xAF", true},  // an overlong form is two invalid bytes, not "/"
      {"*.k8s.io", "networking.k8s.io", true},
      {"*.k8s.io", "k8s.io", false},
      {"web-*-?", "web-a-b-c", true},
      {"*b*", "aaa", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*?", "", false},
      {"*?", "x", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Match(c.pattern, c.name), c.want)
        << "pattern=\"" << c.pattern << "\" name=\"" << c.name << "\"";
  }
}

// The plain definition, exponential in the worst case: used only on short random inputs to check
// the fast matcher against it (ASCII only, so bytes are code points).
bool Reference(std::string_view p, std::string_view n) {
  if (p.empty()) {
    return n.empty();
  }
  if (p[0] == '*') {
    return Reference(p.substr(1), n) || (!n.empty() && Reference(p, n.substr(1)));
  }
  if (n.empty()) {
    return false;
  }
  return (p[0] == '?' || p[0] == n[0]) && Reference(p.substr(1), n.substr(1));
}

TEST(MatchTest, AgreesWithTheDefinitionOnRandomInputs) {
  std::mt19937 rng(7);
  const std::string pattern_alphabet = "ab*?";
  const std::string name_alphabet = "ab";
  for (int round = 0; round < 20000; ++round) {
    std::string p(rng() % 7, ' ');
    std::string n(rng() % 8, ' ');
    for (char& c : p) {
      c = pattern_alphabet[rng() % pattern_alphabet.size()];
    }
    for (char& c : n) {
      c = name_alphabet[rng() % name_alphabet.size()];
    }
    ASSERT_EQ(Match(p, n), Reference(p, n)) << "pattern=\"" << p << "\" name=\"" << n << "\"";
  }
}

TEST(MatchTest, HostilePatternStaysFast) {
  // A backtracking matcher explores a combinatorial number of star placements here.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  const std::string name(20000, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Match(pattern, name));
  EXPECT_TRUE(Match(pattern, name + "b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ContainsWildcardTest, Table) {
  EXPECT_FALSE(ContainsWildcard(""));
  EXPECT_FALSE(ContainsWildcard("plain-name"));
  EXPECT_TRUE(ContainsWildcard("a?b"));
  EXPECT_TRUE(ContainsWildcard("web-*"));
}

}  // namespace
}  // namespace velmora::ext::wildcard
