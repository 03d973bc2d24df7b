#include "pkg/engine/jmespath/url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::EvalCase;

TEST(IsExternalURL, IPLiteralsAndLocalhost) {
  const EvalCase cases[] = {
      {"is_external_url('http://127.0.0.1/x')", "{}", "false"},
      {"is_external_url('https://127.8.9.10:8443')", "{}", "false"},
      {"is_external_url('http://[::1]:8080/')", "{}", "false"},
      {"is_external_url('http://10.1.2.3')", "{}", "false"},
      {"is_external_url('http://172.16.0.1')", "{}", "false"},
      {"is_external_url('http://172.31.255.255')", "{}", "false"},
      {"is_external_url('http://172.32.0.1')", "{}", "true"},
      {"is_external_url('http://192.168.1.1')", "{}", "false"},
      {"is_external_url('http://[fd00::1]')", "{}", "false"},
      {"is_external_url('http://[::ffff:10.0.0.1]')", "{}", "false"},
      {"is_external_url('http://203.0.113.5')", "{}", "true"},
      {"is_external_url('http://169.254.1.1')", "{}", "true"},
      {"is_external_url('http://0.0.0.0')", "{}", "true"},
      {"is_external_url('http://[2001:db8::1]')", "{}", "true"},
      {"is_external_url('http://user:pw@10.0.0.1:80/p?q#f')", "{}", "false"},
      {"is_external_url('http://localhost:8080')", "{}", "false"},
      {"is_external_url('example.com')", "{}", "error: lookup : no such host"},
      {"is_external_url('http://[::1')", "{}",
       R"(error: parse "http://[::1": missing ']' in host)"},
      {"is_external_url('http://a:b')", "{}",
       R"(error: parse "http://a:b": invalid port ":b" after host)"},
      {"is_external_url(':x')", "{}", R"(error: parse ":x": missing protocol scheme)"},
      // RFC 3986 limits the characters of user information and host names; a parse error ends
      // the call before any lookup.
      {"is_external_url('http://user:pa ss@10.0.0.1/')", "{}",
       R"(error: parse "http://user:pa ss@10.0.0.1/": net/url: invalid userinfo)"},
      {"is_external_url('http://[u]@10.0.0.1/')", "{}",
       R"(error: parse "http://[u]@10.0.0.1/": net/url: invalid userinfo)"},
      {"is_external_url('http://\u00fc@10.0.0.1/')", "{}",
       "error: parse \"http://\u00fc@10.0.0.1/\": net/url: invalid userinfo"},
      {"is_external_url('x://u%zz@h/')", "{}",
       R"(error: parse "x://u%zz@h/": invalid URL escape "%zz")"},
      {"is_external_url('x://u:p%4@h/')", "{}",
       R"(error: parse "x://u:p%4@h/": invalid URL escape "%4")"},
      {"is_external_url('http://h^1/')", "{}",
       R"(error: parse "http://h^1/": invalid character "^" in host name)"},
      {"is_external_url('http://h`1/')", "{}",
       R"(error: parse "http://h`1/": invalid character "`" in host name)"},
      {"is_external_url('http://a|b/')", "{}",
       R"(error: parse "http://a|b/": invalid character "|" in host name)"},
      {"is_external_url('http://{a}/')", "{}",
       R"(error: parse "http://{a}/": invalid character "{" in host name)"},
      {R"(is_external_url('http://a\b/'))", "{}",
       R"(error: parse "http://a\\b/": invalid character "\\" in host name)"},
      {"is_external_url('http://a b/')", "{}",
       R"(error: parse "http://a b/": invalid character " " in host name)"},
      {"is_external_url('http://h%41/')", "{}",
       R"(error: parse "http://h%41/": invalid URL escape "%41")"},
      {"is_external_url('http://u-._~!$&()*+,;=:%41@10.0.0.1/')", "{}", "false"},
      {"is_external_url('http://a@b@10.0.0.1/')", "{}", "false"},
  };
  RunServiceCases(*TestService(), cases);
}

TEST(IsExternalURL, AnyInternalAddressMakesANameInternal) {
  const Resolver mixed = [](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "mixed.test") {
      return std::vector<std::string>{"203.0.113.7", "10.0.0.7"};
    }
    if (host == "public.test") {
      return std::vector<std::string>{"203.0.113.7", "2001:db8::7"};
    }
    return Fail(Error("lookup " + host + ": no such host"));
  };
  EXPECT_EQ(IsExternalURL("https://mixed.test/", mixed), false);
  EXPECT_EQ(IsExternalURL("https://public.test/", mixed), true);
  EXPECT_EQ(IsExternalURL("https://other.test/", mixed).error().message(),
            "lookup other.test: no such host");
}

TEST(SystemResolver, ResolvesLocalhostWithinTheDeadline) {
  auto addresses = SystemResolver(std::chrono::seconds(5))("localhost");
  ASSERT_TRUE(addresses.has_value()) << addresses.error().message();
  ASSERT_FALSE(addresses->empty());
  // A deadline that has already passed gives up without waiting for the lookup.
  auto late = SystemResolver(std::chrono::milliseconds(0))("localhost");
  if (!late) {
    EXPECT_EQ(late.error().message(), "lookup localhost: i/o timeout");
  }
}

// Lookups from many threads, most of them given up at once: each ends with addresses or the
// time-out, and the lookups left running are collected by later ones.
TEST(SystemResolver, ConcurrentLookupsGivenUpAtTheirDeadline) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        auto got = SystemResolver(std::chrono::milliseconds((t + i) % 3))("localhost");
        if (!got) {
          EXPECT_EQ(got.error().message(), "lookup localhost: i/o timeout");
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  auto addresses = SystemResolver(std::chrono::seconds(5))("localhost");
  ASSERT_TRUE(addresses.has_value()) << addresses.error().message();
}

TEST(URL, PartsAsWritten) {
  auto u = ParseURL("HTTPS://user@example.com:8443/a%20b?x=1#frag%21");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_TRUE(u->HasUser);
  EXPECT_EQ(u->Host, "example.com:8443");
  EXPECT_EQ(u->Hostname(), "example.com");
  EXPECT_EQ(u->Path, "/a b");
  EXPECT_EQ(u->RawQuery, "x=1");
  EXPECT_EQ(u->Fragment, "frag!");
  auto opaque = ParseURL("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->Opaque, "someone@example.com");
  EXPECT_EQ(opaque->Hostname(), "");
  auto bad = ParseURL("http://x/%zz");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), R"(parse "http://x/%zz": invalid URL escape "%zz")");
}

// RawPath and RawFragment keep the text as written only when it differs from the default escaping
// of the decoded value.
TEST(URL, RawPathAndRawFragment) {
  const struct {
    std::string text, path, raw_path, fragment, raw_fragment;
  } cases[] = {
      {"http://h/a%20b", "/a b", "", "", ""},
      {"http://h/a b", "/a b", "/a b", "", ""},
      {"http://h/a%2Fb", "/a/b", "/a%2Fb", "", ""},
      {"http://h/a%2fb", "/a/b", "/a%2fb", "", ""},
      {"http://h/%41", "/A", "/%41", "", ""},
      {"http://h/a!b", "/a!b", "/a!b", "", ""},
      {"http://h/a:b@c;d", "/a:b@c;d", "", "", ""},
      {"http://h/\u00e9", "/\u00e9", "/\u00e9", "", ""},
      {"http://h/%C3%A9", "/\u00e9", "", "", ""},
      {"http://h/p#a b", "/p", "", "a b", "a b"},
      {"http://h/p#%20", "/p", "", " ", ""},
      {"http://h/p#a!()*", "/p", "", "a!()*", ""},
      {"http://h/p#%21", "/p", "", "!", "%21"},
      {"http://h/p#a?b/c", "/p", "", "a?b/c", ""},
      {"#a b", "", "", "a b", "a b"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_EQ(u->RawPath, c.raw_path) << c.text;
    EXPECT_EQ(u->Fragment, c.fragment) << c.text;
    EXPECT_EQ(u->RawFragment, c.raw_fragment) << c.text;
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
