/*
 * Runs tables of texts through ParseReference, ToLowerUnicode and ValidateDigest and compares the
 * parts or the exact error messages. Limits are tried from both sides: a tag of 128 and 129
 * characters, a path of 255 and 256. Digests are tried both inside a whole reference and directly,
 * because the reference grammar turns some of them away before ValidateDigest sees them.
 */
#include "pkg/utils/image/reference.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::pkg::utils::image {
namespace {

// Fits sha256; the digest table also uses it as a sha512 value that is too short.
const std::string kHex64(64, 'a');

}  // namespace

// Stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup in
// Reference's own namespace; a failed EXPECT_EQ then prints the four parts instead of raw bytes.
void PrintTo(const Reference& r, std::ostream* os) {
  *os << "{" << r.domain << " | " << r.path << " | " << r.tag << " | " << r.digest << "}";
}

namespace {

TEST(ParseReferenceTest, SplitsNameTagAndDigest) {
  struct Case {
    std::string text;
    Reference want;
  };
  const Case cases[] = {
      {"nginx", {"", "nginx", "", ""}},
      // The grammar alone takes any first component that fits a host name as the domain.
      {"foo/bar", {"foo", "bar", "", ""}},
      {"docker.io/library/nginx:1.25", {"docker.io", "library/nginx", "1.25", ""}},
      {"localhost:5000/a/b@sha256:" + kHex64, {"localhost:5000", "a/b", "", "sha256:" + kHex64}},
      {"[::1]:5000/app:V1", {"[::1]:5000", "app", "V1", ""}},
      {"Reg.Example/app", {"Reg.Example", "app", "", ""}},
      // "_" does not fit a host name, so the first component stays in the path.
      {"a__b/c--d.e_f", {"", "a__b/c--d.e_f", "", ""}},
      {"r.io/x:t@sha256:" + kHex64, {"r.io", "x", "t", "sha256:" + kHex64}},
      {"x:" + std::string(128, 't'), {"", "x", std::string(128, 't'), ""}},
  };
  for (const Case& c : cases) {
    Result<Reference> got = ParseReference(c.text);
    // Stops before *got is read when parsing failed.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseReferenceTest, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The sha256 digests of 31, 63 and 64 digits each stop at a different check: the reference
  // pattern, the length, and the lower-case test.
  const Case cases[] = {
      {"", "repository name must have at least one component"},
      {"r.io/", "invalid reference format"},
      {"r.io/Nginx", "repository name must be lowercase"},
      {"r.io/a___b", "invalid reference format"},
      {"r.io/-a", "invalid reference format"},
      {"r.io/a//b", "invalid reference format"},
      {"x:" + std::string(129, 't'), "invalid reference format"},
      {"x:.t", "invalid reference format"},
      {" x", "invalid reference format"},
      {"r.io/" + std::string(256, 'a'), "repository name must not be more than 255 characters"},
      {"x@sha256:" + std::string(31, 'a'), "invalid reference format"},
      {"x@sha256:" + std::string(63, 'a'), "invalid checksum digest length"},
      {"x@sha256:" + std::string(64, 'A'), "invalid checksum digest format"},
      {"x@md5:" + std::string(32, 'a'), "unsupported digest algorithm"},
      // Lower case is Unicode lower case: the Kelvin sign lower-cases to "k".
      {"\u212Abe", "repository name must be lowercase"},
      {"r.io/\xff", "invalid reference format"},
      // The digest rules know algorithms in lower case only.
      {"a-b:1@Sha256:" + kHex64, "invalid checksum digest format"},
  };
  for (const Case& c : cases) {
    Result<Reference> got = ParseReference(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
  // One letter fewer than the failing case in the table; "r.io/" does not count towards the limit.
  EXPECT_TRUE(ParseReference("r.io/" + std::string(255, 'a')).has_value());
}

TEST(ToLowerUnicodeTest, SimpleMappingsAndBrokenBytes) {
  EXPECT_EQ(ToLowerUnicode("ABC-def"), "abc-def");
  EXPECT_EQ(ToLowerUnicode("\u212A"), "k");
  EXPECT_EQ(ToLowerUnicode("\u00C9cole"), "\u00E9cole");
  // The literal is in two pieces because a hexadecimal escape takes as many digits as follow: with
  // the "b" attached, it would be read as part of the number.
  EXPECT_EQ(ToLowerUnicode("a\xff"
                           "b"),
            "a\uFFFDb");
}

TEST(ValidateDigestTest, ChecksEachAlgorithm) {
  struct Case {
    std::string digest;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"sha256:" + kHex64, ""},
      {"sha384:" + std::string(96, '0'), ""},
      {"sha512:" + std::string(128, 'f'), ""},
      {"sha512:" + kHex64, "invalid checksum digest length"},
      {"sha256:" + std::string(63, 'a') + "g", "invalid checksum digest format"},
      {"sha256", "invalid checksum digest format"},
      {":" + kHex64, "invalid checksum digest format"},
      {"sha256:", "invalid checksum digest format"},
      {"blake3:" + kHex64, "unsupported digest algorithm"},
      {"1abc:" + kHex64, "invalid checksum digest format"},
      {"SHA256:" + kHex64, "invalid checksum digest format"},
  };
  for (const Case& c : cases) {
    // A valid digest gives an Error with an empty message, so one comparison serves both outcomes.
    EXPECT_EQ(ValidateDigest(c.digest).message(), c.error) << c.digest;
  }
}

}  // namespace
}  // namespace velmora::pkg::utils::image
