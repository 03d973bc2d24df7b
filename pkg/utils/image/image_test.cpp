/*
 * Checks how image names are split, with the default registry added and kept or added and taken
 * out again, and which message and cause a bad name gives. Table rows hold the input, the mutation
 * switch and the complete expected result, and run against configurations loaded from a config
 * map. Further tests cover the printed form and the JSON form of the record.
 */
#include "pkg/utils/image/image.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/config/configuration.h"

namespace velmora::pkg::utils::image {
namespace {

// 64 hex digits, the length the parser wants after "sha256:"; the error table shows what 40 digits
// give.
const std::string kDigest = "sha256:" + std::string(64, 'c');

// Goes through Load, as a real config map would, so the switch is passed as the text "true" or
// "false": config map data holds strings.
std::shared_ptr<config::Configuration> Config(std::string registry, bool mutation) {
  auto cfg = config::NewDefaultConfiguration(false);
  cfg->Load(nlohmann::json{{"apiVersion", "v1"},
                           {"kind", "ConfigMap"},
                           {"metadata", {{"name", "velmora"}}},
                           {"data",
                            {{"defaultRegistry", registry},
                             {"enableDefaultRegistryMutation", mutation ? "true" : "false"}}}});
  return cfg;
}

}  // namespace

// Lets a failed comparison print the record as JSON instead of raw bytes. It stands outside the
// unnamed namespace because the test library finds it by argument-dependent lookup in the
// namespace of ImageInfo, and that lookup does not look into an unnamed one.
void PrintTo(const ImageInfo& info, std::ostream* os) {
  *os << platform::jsonform::Marshal(info).value();
}

namespace {

struct Case {
  std::string image;
  bool mutation;
  ImageInfo want;
};

// Compares the whole record, so a row fails on any field that differs. `cfg` has to match
// `c.mutation`, which is used here only for the failure message.
void Check(const config::Configuration& cfg, const Case& c) {
  Result<ImageInfo> got = GetImageInfo(c.image, cfg);
  ASSERT_TRUE(got.has_value()) << c.image << ": " << got.error().message();
  EXPECT_EQ(*got, c.want) << c.image << " mutation " << c.mutation;
}

TEST(GetImageInfoTest, DefaultRegistry) {
  const std::string p255(255, 'p');
  // The expected values follow the order of the fields: registry, name, path, tag, digest,
  // reference, reference with tag. The row of 255 characters is the longest path accepted; with
  // "docker.io/" the full name has 265, so the limit counts the path alone.
  const Case cases[] = {
      {"nginx",
       true,
       {"docker.io", "nginx", "nginx", "latest", "", "docker.io/nginx:latest",
        "docker.io/nginx:latest"}},
      {"foo/bar",
       true,
       {"docker.io", "bar", "foo/bar", "latest", "", "docker.io/foo/bar:latest",
        "docker.io/foo/bar:latest"}},
      {"ghcr.io/a/b:1", true, {"ghcr.io", "b", "a/b", "1", "", "ghcr.io/a/b:1", "ghcr.io/a/b:1"}},
      {"localhost:5000/x",
       true,
       {"localhost:5000", "x", "x", "latest", "", "localhost:5000/x:latest",
        "localhost:5000/x:latest"}},
      {"localhost/x",
       true,
       {"localhost", "x", "x", "latest", "", "localhost/x:latest", "localhost/x:latest"}},
      {"Foo/bar", true, {"Foo", "bar", "bar", "latest", "", "Foo/bar:latest", "Foo/bar:latest"}},
      {"nginx:1.25@" + kDigest,
       true,
       {"docker.io", "nginx", "nginx", "1.25", kDigest, "docker.io/nginx@" + kDigest,
        "docker.io/nginx:1.25"}},
      {"nginx@" + kDigest,
       true,
       {"docker.io", "nginx", "nginx", "", kDigest, "docker.io/nginx@" + kDigest,
        "docker.io/nginx:"}},
      {"my_org/app",
       true,
       {"docker.io", "app", "my_org/app", "latest", "", "docker.io/my_org/app:latest",
        "docker.io/my_org/app:latest"}},
      {p255,
       true,
       {"docker.io", p255, p255, "latest", "", "docker.io/" + p255 + ":latest",
        "docker.io/" + p255 + ":latest"}},
      // Mutation off: a registry that was only added is dropped again.
      {"nginx", false, {"", "nginx", "nginx", "latest", "", "nginx:latest", "nginx:latest"}},
      {"ghcr.io/a/b:1", false, {"ghcr.io", "b", "a/b", "1", "", "ghcr.io/a/b:1", "ghcr.io/a/b:1"}},
      {"my_org/app",
       false,
       {"my_org", "app", "app", "latest", "", "my_org/app:latest", "my_org/app:latest"}},
      {"my_org", false, {"", "my_org", "my_org", "latest", "", "my_org:latest", "my_org:latest"}},
      {"nginx@" + kDigest,
       false,
       {"", "nginx", "nginx", "", kDigest, "nginx@" + kDigest, "nginx:"}},
  };
  const auto on = Config("docker.io", true);
  const auto off = Config("docker.io", false);
  for (const Case& c : cases) {
    Check(c.mutation ? *on : *off, c);
  }
}

// "team/app:v2" has no dot, colon or upper case before its slash, so "team" is part of the path
// and the configured registry goes in front.
TEST(GetImageInfoTest, ConfiguredRegistry) {
  const auto cfg = Config("reg.example.io", true);
  Check(*cfg, {"team/app:v2",
               true,
               {"reg.example.io", "app", "team/app", "v2", "", "reg.example.io/team/app:v2",
                "reg.example.io/team/app:v2"}});
}

TEST(GetImageInfoTest, Errors) {
  struct ErrorCase {
    // `full` is the name as the message quotes it. It has the default registry in front even with
    // mutation off, since the prefix is added before parsing and removed only after a success.
    std::string image;
    bool mutation;
    std::string full;
    std::string cause;
  };
  const std::string p256(256, 'p');
  // The digests fail at different stages: "abc" is already refused as a reference, 40 digits are
  // read but have the wrong length, and 64 upper-case digits have the right length but the wrong
  // form. "Nginx" has no slash, so its capital does not make it a registry, and it fails as a
  // repository name.
  const ErrorCase cases[] = {
      {"Nginx", true, "docker.io/Nginx", "repository name must be lowercase"},
      {"", true, "docker.io/", "invalid reference format"},
      {"", false, "docker.io/", "invalid reference format"},
      {p256, true, "docker.io/" + p256, "repository name must not be more than 255 characters"},
      {"nginx@sha256:" + std::string(40, 'c'), true,
       "docker.io/nginx@sha256:" + std::string(40, 'c'), "invalid checksum digest length"},
      {"nginx@sha256:" + std::string(64, 'C'), false,
       "docker.io/nginx@sha256:" + std::string(64, 'C'), "invalid checksum digest format"},
      {"nginx@md5:" + std::string(32, 'c'), true, "docker.io/nginx@md5:" + std::string(32, 'c'),
       "unsupported digest algorithm"},
      {"nginx@sha256:abc", true, "docker.io/nginx@sha256:abc", "invalid reference format"},
      {"ghcr.io/a:b:c", true, "ghcr.io/a:b:c", "invalid reference format"},
      // A first segment with a letter of any script in upper case is a registry of its own.
      {"\u00C9cole/app", true, "\u00C9cole/app", "invalid reference format"},
      {"\u212Abe", true, "docker.io/\u212Abe", "repository name must be lowercase"},
      {"a-b:1@Sha256:" + std::string(64, 'c'), true,
       "docker.io/a-b:1@Sha256:" + std::string(64, 'c'), "invalid checksum digest format"},
  };
  for (const ErrorCase& c : cases) {
    const auto cfg = Config("docker.io", c.mutation);
    Result<ImageInfo> got = GetImageInfo(c.image, *cfg);
    ASSERT_FALSE(got.has_value()) << c.image;
    EXPECT_EQ(got.error().message(),
              "bad image: " + c.full +
                  ", defaultRegistry: docker.io, enableDefaultRegistryMutation: " +
                  (c.mutation ? "true" : "false") + ": " + c.cause);
    // The parser's error stays reachable as the cause, apart from the text that repeats it.
    EXPECT_EQ(got.error().cause().message(), c.cause);
  }
}

// Clears one field at a time: with a digest the tag is not printed, without it the tag returns,
// and without a registry the path stands alone with no leading slash.
TEST(ImageInfoTest, StringPrintsDigestOverTag) {
  ImageInfo info{"r.io", "b", "a/b", "1", kDigest, "", ""};
  EXPECT_EQ(info.String(), "r.io/a/b@" + kDigest);
  info.Digest.clear();
  EXPECT_EQ(info.String(), "r.io/a/b:1");
  info.Registry.clear();
  EXPECT_EQ(info.String(), "a/b:1");
}

// The texts are compared exactly, so the order of the fields counts as well. With a digest and
// mutation off, both "registry" and "tag" are empty and left out.
TEST(ImageInfoTest, JSONInFieldOrderWithoutEmpties) {
  const auto on = Config("docker.io", true);
  const auto off = Config("docker.io", false);
  EXPECT_EQ(platform::jsonform::Marshal(*GetImageInfo("nginx", *on)).value(),
            R"({"registry":"docker.io","name":"nginx","path":"nginx","tag":"latest",)"
            R"("reference":"docker.io/nginx:latest","referenceWithTag":"docker.io/nginx:latest"})");
  EXPECT_EQ(platform::jsonform::Marshal(*GetImageInfo("nginx@" + kDigest, *off)).value(),
            R"({"name":"nginx","path":"nginx","digest":")" + kDigest + R"(","reference":"nginx@)" +
                kDigest + R"(","referenceWithTag":"nginx:"})");
  // Name and path are written even when empty; the other fields vanish.
  EXPECT_EQ(platform::jsonform::Marshal(ImageInfo{}).value(), R"({"name":"","path":""})");
}

}  // namespace
}  // namespace velmora::pkg::utils::image
