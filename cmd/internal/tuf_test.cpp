/*
 * Tests the decoding, reading and installing of a TUF root document without a network. The decoder
 * and the document check run through tables of accepted and refused inputs with exact error texts.
 * Reading uses a temporary directory, environment variables and a fake fetcher in place of HTTPS.
 */
#include "cmd/internal/tuf.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/kube/testing/temp_dir.h"

namespace velmora::cmd::internal {
namespace {

// Checks the decoder against accepted texts and their bytes, then against refused ones and the
// byte position each error reports.
TEST(TufRootRawTest, StandardBase64WithPadding) {
  // The texts cover groups ending in one, two and three bytes, line breaks inside and at the end,
  // and the symbols "+" and "/", which the URL alphabet replaces.
  const struct {
    std::string text;
    std::string want;
  } good[] = {{"", ""},
              {"Zg==", "f"},
              {"Zm8=", "fo"},
              {"Zm9v", "foo"},
              {"Zm9vYg==\n", "foob"},
              {"Zm9v\r\nYmFy", "foobar"},
              {"+/8=", "\xfb\xff"}};
  for (const auto& c : good) {
    auto got = decodeTufRootRaw(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Positions count from zero in the raw text. In "not base64" the space at byte 3 is the first
  // symbol outside the alphabet; for missing padding the position is the length of the text.
  const struct {
    std::string text;
    std::string error;
  } bad[] = {
      {"Zg", "illegal base64 data at input byte 2"},        // padding left out
      {"Zm9", "illegal base64 data at input byte 3"},       // padding left out
      {"Z===", "illegal base64 data at input byte 1"},      // too much padding
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // data after the end
      {"Zm9v!", "illegal base64 data at input byte 4"},     // not in the alphabet
      {"-_8=", "illegal base64 data at input byte 0"},      // the URL alphabet
      {"Zh==", "illegal base64 data at input byte 1"},      // stray low bits
      {"not base64", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : bad) {
    auto got = decodeTufRootRaw(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
}

// Sends one reference of each kind through readTufRoot and compares the document or the exact
// error.
TEST(TufRootTest, FileUrlOrEnvironmentReference) {
  platform::kube::testing::TempDir dir;
  const auto file = dir.path() / "root.json";
  // The temporary stream closes at the end of this statement, so the content is on disk before it
  // is read.
  std::ofstream(file) << "{\"from\":\"file\"}";
  ::setenv("VELMORA_TEST_TUF_ROOT", "{\"from\":\"env\"}", 1);
  ::setenv("VELMORA_TEST_TUF_EMPTY", "", 1);
  // Keeps the URLs the fake fetcher was asked for, to show afterwards which references reached it.
  std::vector<std::string> fetched;
  RootFetcher fetch = [&](const Context&, std::string_view url) -> Result<std::string> {
    fetched.emplace_back(url);
    // Stands for a server failure; its error has to come out of readTufRoot unchanged.
    if (url == "https://mirror.test/bad") {
      return Fail(Error("GET https://mirror.test/bad: status 404"));
    }
    return std::string("{\"from\":\"url\"}");
  };
  const Context ctx = Context::Background();
  // Exactly one of want and error is filled in a row, and an empty error marks a row that must
  // succeed. The upper-case HTTPS row shows that the scheme is matched in any case while the URL
  // is passed on as written.
  const struct {
    std::string reference;
    std::string want;   // the document, when read
    std::string error;  // the error, when not
  } cases[] = {
      {file.string(), "{\"from\":\"file\"}", ""},
      {"https://mirror.test/root.json", "{\"from\":\"url\"}", ""},
      {"HTTPS://mirror.test/root.json", "{\"from\":\"url\"}", ""},
      {"env://VELMORA_TEST_TUF_ROOT", "{\"from\":\"env\"}", ""},
      {"https://mirror.test/bad", "", "GET https://mirror.test/bad: status 404"},
      {"http://mirror.test/root.json", "",
       "refusing to fetch the root over plain HTTP from http://mirror.test/root.json: use https"},
      {"env://VELMORA_TEST_TUF_EMPTY", "",
       "environment variable VELMORA_TEST_TUF_EMPTY is not set"},
      {"env://VELMORA_TEST_TUF_UNSET", "",
       "environment variable VELMORA_TEST_TUF_UNSET is not set"},
      {(dir.path() / "missing.json").string(), "",
       "open " + (dir.path() / "missing.json").string() + ": no such file or not readable"},
  };
  for (const auto& c : cases) {
    auto got = readTufRoot(ctx, c.reference, fetch);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.reference << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.reference;
    } else {
      ASSERT_FALSE(got) << c.reference;
      EXPECT_EQ(got.error().message(), c.error) << c.reference;
    }
  }
  // Plain HTTP is refused before anything is fetched.
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"https://mirror.test/root.json",
                                      "HTTPS://mirror.test/root.json", "https://mirror.test/bad"}));
}

// Covers both places where the limit is applied for these sources: while reading a file, and on
// the body a fetcher returns.
TEST(TufRootTest, OversizedDocumentsAreRefused) {
  platform::kube::testing::TempDir dir;
  const auto file = dir.path() / "huge.json";
  // One byte over the limit, the smallest size that must be refused.
  std::ofstream(file) << std::string(kMaxTufRootBytes + 1, ' ');
  auto got = readTufRoot(Context::Background(), file.string(), nullptr);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("larger than"), std::string::npos);
  auto fetched = readTufRoot(Context::Background(), "https://mirror.test/huge",
                             [](const Context&, std::string_view) -> Result<std::string> {
                               return std::string(kMaxTufRootBytes + 1, ' ');
                             });
  ASSERT_FALSE(fetched);
  // 4 << 20 is 4194304, the limit as it appears in the message.
  EXPECT_EQ(fetched.error().message(), "GET https://mirror.test/huge: larger than 4194304 bytes");
}

// Tries documents that differ in one required part at a time: valid JSON, an object at the top, a
// signed part of type root and a non-empty signature list.
TEST(TufRootTest, InitializeChecksTheRootDocument) {
  const std::string root =
      R"({"signed":{"_type":"root","version":1,"roles":{}},"signatures":[{"keyid":"k","sig":"s"}]})";
  const struct {
    std::string root;
    std::string error;
  } cases[] = {
      {root, ""},
      {"", ""},  // the client's own root
      {"not json", "the root document is not JSON"},
      {"[]", "the root document is not JSON"},
      {R"({"signed":{"_type":"targets"},"signatures":[{}]})",
       "the root document has no signed root role"},
      {R"({"signatures":[{}]})", "the root document has no signed root role"},
      {R"({"signed":{"_type":"root"},"signatures":[]})", "the root document is not signed"},
  };
  for (const auto& c : cases) {
    Error err = initializeTufRoot("https://mirror.test", c.root);
    EXPECT_EQ(err.message(), c.error) << c.root;
    // An Error is true when it holds a failure, so the stored trust root is read back for the
    // accepted rows alone. The second of them has an empty root and must replace the document
    // stored by the first.
    if (!err) {
      auto got = GetTufTrustRoot();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->mirror, "https://mirror.test");
      EXPECT_EQ(got->root, c.root);
    }
  }
}

}  // namespace
}  // namespace velmora::cmd::internal
