#include "platform/kube/file_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform::kube::internal {
namespace {

TEST(DecodeBase64Test, DecodesOrRefuses) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;  // empty: "illegal base64 data"
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YQ", "a"},  // padding is optional
      {"YWI", "ab"},
      {"YW\nJj\r\n", "abc"},  // line breaks and blanks are skipped anywhere
      {" Y W J j\t", "abc"},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"AAEC", std::string("\x00\x01\x02", 3)},
      {"Y", std::nullopt},         // a lone sextet is no byte
      {"YWJjZ", std::nullopt},     // nor after whole groups
      {"YQ=x", std::nullopt},      // nothing after padding
      {"YQ==YQ==", std::nullopt},  // not even a second group
      {"YQ===", std::nullopt},     // at most two padding characters
      {"YW-j", std::nullopt},      // the URL alphabet is not the standard one
      {"YW_j", std::nullopt},
      {"YWJj\v", std::nullopt},
      {std::string("YW\0j", 4), std::nullopt},
      {"YWJj\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> got = DecodeBase64(c.text);
    if (c.decoded) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.decoded) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), "illegal base64 data") << c.text;
    }
  }
  // A certificate's worth, whole groups, as the kubeconfig data fields hold it.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    bytes.push_back(static_cast<char>(i * 7 % 256));
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) {
      text.push_back(kAlphabet[(v >> shift) & 63]);
    }
    if (i % 48 == 45) {
      text.push_back('\n');
    }
  }
  Result<std::string> got = DecodeBase64(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, bytes);
}

}  // namespace
}  // namespace velmora::platform::kube::internal
