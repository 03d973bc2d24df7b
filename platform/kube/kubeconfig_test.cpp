/*
 * Exercises the loading of client configurations from kubeconfig texts, kubeconfig files and a
 * pod's environment. The tests build a small YAML document from a cluster part and a user part,
 * pass it to the loader with a base directory or write it to a temporary directory first, and then
 * check the fields of the result or a piece of the error message. Tables of named cases cover the
 * refusals, and a few tests go on to build a REST client from the loaded result. The loader keeps
 * its last parsed document and last file-free result for the whole process, so the tests that load
 * a text repeatedly depend on what was loaded just before.
 */
#include "platform/kube/kubeconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <tuple>

#include "platform/kube/file_util.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/testing/temp_dir.h"
#include "platform/kube/testing/test_certs.h"

namespace velmora::platform::kube {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// Encodes with OpenSSL into one unbroken line, so the result can stand as a plain YAML value
// behind a key.
std::string Base64(const std::string& raw) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing NUL, hence the extra 1. For "CERT", 4 bytes, this gives 4 * ((4 + 2) / 3) + 1 = 9.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  // The returned length leaves out the NUL: 8 for "CERT", whose encoding is "Q0VSVA==". Without
  // the resize the NUL would end up inside the YAML text.
  out.resize(static_cast<size_t>(n));
  return out;
}

// A real authority: a certificate-authority that holds no PEM certificate is refused.
const std::string& CA() {
  // Generated on first use and then kept, so the text a test writes or encodes is the same one it
  // later compares with.
  static const std::string ca = testing::TestPKI::Generate().ca.cert;
  return ca;
}
// The tests on secrecy search messages and printed output for this text, so it must not occur in a
// name, address or error text that may rightly appear there.
constexpr char kSecretToken[] = "s3cr3t-token-value";

// Both parts are pasted in unchanged: they must be indented by four spaces and end each line with
// a newline, or the "users:" key would run into the cluster's last line. An empty part leaves a
// null body, which loads as an entry without fields. Because nothing is escaped, a caller can also
// append a further list entry to a part, or pass a quoted empty string as `current`.
std::string Kubeconfig(const std::string& cluster, const std::string& user,
                       const std::string& current = "main") {
  // LooseDocumentsAreLoadErrors cuts this header off by length: 15 characters up to and including
  // the first newline, 28 up to the second. A change to the first two lines must be carried over
  // to those offsets.
  return "apiVersion: v1\nkind: Config\ncurrent-context: " + current +
         "\n"
         "contexts:\n- name: main\n  context:\n    cluster: c1\n    user: u1\n    namespace: ns\n"
         "clusters:\n- name: c1\n  cluster:\n" +
         cluster + "users:\n- name: u1\n  user:\n" + user;
}

// Between them the three documents cover inline data, named files and basic authentication, since
// a single document may not give both forms of a field.
TEST(KubeconfigTest, ReadsClusterAndUserVariants) {
  TempDir dir;
  // Client certificate and key files are merely checked for being readable when the configuration
  // is built, so placeholder text will do; the authority is parsed as PEM and has to be real.
  dir.Write("certs/client.crt", "CERT");
  dir.Write("certs/client.key", "KEY");
  dir.Write("ca.pem", CA());
  std::string token_file = dir.Write("token", "from-file\n");

  // CA data and a token.
  Result<RestConfig> a = KubeconfigFromBytes(
      Kubeconfig("    server: https://10.0.0.1:6443\n    certificate-authority-data: " +
                     Base64(CA()) + "\n",
                 std::string("    token: ") + kSecretToken + "\n"),
      dir.path().string());
  // The assertion has to come before the fields are read, as a failed result holds no
  // configuration. The streamed message is evaluated only on failure.
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->host, "https://10.0.0.1:6443");
  // The decoded PEM text is stored, not the base64 form from the document.
  EXPECT_EQ(a->tls.ca_data, CA());
  EXPECT_EQ(a->bearer_token, kSecretToken);
  EXPECT_FALSE(a->tls.insecure);

  // Files relative to the kubeconfig's directory, client certificate and token file.
  std::string path = dir.Write(
      "config",
      Kubeconfig("    server: https://api.example:443\n    certificate-authority: ca.pem\n"
                 "    tls-server-name: api.internal\n"
                 "    proxy-url: http://proxy.local:3128\n",
                 "    client-certificate: certs/client.crt\n"
                 "    client-key: certs/client.key\n    tokenFile: token\n"));
  // The base directory comes from the path's parent, so "certs/client.crt" becomes the temporary
  // directory followed by "certs/client.crt".
  Result<RestConfig> b = LoadKubeconfig(path);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->tls.ca_file, (dir.path() / "ca.pem").string());
  EXPECT_EQ(b->tls.cert_file, (dir.path() / "certs/client.crt").string());
  EXPECT_EQ(b->tls.key_file, (dir.path() / "certs/client.key").string());
  // The path is kept rather than the token: the file is read at load time just to prove that it
  // can be.
  EXPECT_EQ(b->bearer_token_file, token_file);
  EXPECT_EQ(b->tls.server_name, "api.internal");
  EXPECT_EQ(b->proxy_url, "http://proxy.local:3128");

  // Client certificate data, basic auth and the insecure flag.
  Result<RestConfig> c = KubeconfigFromBytes(
      Kubeconfig("    server: https://h\n    insecure-skip-tls-verify: true\n",
                 "    client-certificate-data: " + Base64("CERT") + "\n    client-key-data: " +
                     Base64("KEY") + "\n    username: admin\n    password: pw\n"),
      "");
  // Basic authentication next to a client certificate is accepted; it is a token beside a username
  // or password that gets refused. The empty base directory does no harm here, as no file is
  // named.
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->tls.insecure);
  EXPECT_EQ(c->tls.cert_data, "CERT");
  EXPECT_EQ(c->tls.key_data, "KEY");
  EXPECT_EQ(c->username, "admin");
  EXPECT_EQ(c->password, "pw");
}

// Loading the same kubeconfig again (each client of a process does) reads the files it names as
// they are then, relative to its own directory, and gives the same configuration.
TEST(KubeconfigTest, LoadingAgainReadsTheNamedFilesAnew) {
  TempDir first;
  TempDir second;
  const std::string text = Kubeconfig("    server: https://h\n    certificate-authority: ca.pem\n",
                                      std::string("    token: ") + kSecretToken + "\n");
  first.Write("ca.pem", CA());
  const std::string path = first.Write("config", text);
  // The second round finds the parsed document in the memo, but the configuration is built again,
  // because one that names a file is never stored.
  for (int i = 0; i < 2; ++i) {
    Result<RestConfig> loaded = LoadKubeconfig(path);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->tls.ca_file, (first.path() / "ca.pem").string());
    EXPECT_EQ(loaded->bearer_token, kSecretToken);
  }

  // The kubeconfig text stays the same and just the authority file changes, so a result remembered
  // by text would wrongly succeed here.
  first.Write("ca.pem", "no certificate");
  Result<RestConfig> broken = LoadKubeconfig(path);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), HasSubstr("holds no PEM certificate"));

  // The same text elsewhere names the files beside it.
  second.Write("ca.pem", CA());
  // The memo is keyed by text without the base directory. If configurations with file references
  // were stored, this load would return the path in the first directory.
  Result<RestConfig> elsewhere = KubeconfigFromBytes(text, second.path().string());
  ASSERT_TRUE(elsewhere) << elsewhere.error().message();
  EXPECT_EQ(elsewhere->tls.ca_file, (second.path() / "ca.pem").string());
  Result<RestConfig> missing = KubeconfigFromBytes(text, (second.path() / "none").string());
  ASSERT_FALSE(missing);

  // A failed build stores no configuration, so repairing the file is enough for the next load to
  // succeed.
  first.Write("ca.pem", CA());
  EXPECT_TRUE(LoadKubeconfig(path));
}

// Texts that name no file give the same configuration at every load, whichever was loaded last.
TEST(KubeconfigTest, LoadingTextsInTurnGivesEachItsOwnConfiguration) {
  const std::string a =
      Kubeconfig("    server: https://a\n    certificate-authority-data: " + Base64(CA()) + "\n",
                 "    token: ta\n");
  const std::string b = Kubeconfig("    server: https://b\n", "    token: tb\n");
  const std::string insecure =
      Kubeconfig("    server: https://c\n    insecure-skip-tls-verify: true\n", "");
  for (int round = 0; round < 2; ++round) {
    // The order walks through the memo's states. `b` replaces `a`; `insecure` is built but not
    // stored, so `b` is still remembered when `a` comes again and must not be returned for it. The
    // second round then starts with `a` directly after `a`, which is answered from the memo.
    for (const auto& [text, host, token] :
         {std::tuple{a, "https://a", "ta"}, std::tuple{b, "https://b", "tb"},
          std::tuple{insecure, "https://c", ""}, std::tuple{a, "https://a", "ta"}}) {
      Result<RestConfig> loaded = KubeconfigFromBytes(text, "");
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(loaded->host, host);
      EXPECT_EQ(loaded->bearer_token, token);
      EXPECT_EQ(loaded->tls.insecure, text == insecure);
      EXPECT_EQ(loaded->tls.ca_data.empty(), text != a);
    }
  }
}

// Covers failures at each stage: YAML parsing, the check of the whole document, the choice of the
// context, and the building of cluster and user.
TEST(KubeconfigTest, BrokenFilesFailWithClearErrors) {
  const std::string server = "    server: https://h\n";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // The first check that fails decides the message, so each text should have a single fault.
  // "abc$def" is refused for its length already, 7 not being a multiple of 4, and although a key
  // without a certificate is otherwise ignored, since the whole document is checked first. The
  // unclosed bracket makes the parser throw, while the plain list parses and is then refused for
  // not being a map.
  std::vector<Case> cases = {
      {"no current context", Kubeconfig(server, "    token: t\n", "\"\""),
       "current-context is not set"},
      {"unknown current context", Kubeconfig(server, "    token: t\n", "other"),
       "context \"other\" not found"},
      {"exec plugin", Kubeconfig(server, "    exec:\n      command: /bin/sh\n"),
       "user \"u1\" uses an exec credential plugin"},
      {"auth provider", Kubeconfig(server, "    auth-provider:\n      name: oidc\n"),
       "user \"u1\" uses an auth provider"},
      {"CA with insecure",
       Kubeconfig(server + "    insecure-skip-tls-verify: true\n    certificate-authority-data: " +
                      Base64(CA()) + "\n",
                  ""),
       "not allowed"},
      {"bad base64", Kubeconfig(server, std::string("    client-key-data: ") + "abc$def" + "\n"),
       "illegal base64 data"},
      {"cert without key",
       Kubeconfig(server, "    client-certificate-data: " + Base64("CERT") + "\n"),
       "must be given together"},
      {"missing token file", Kubeconfig(server, "    tokenFile: /nonexistent/token\n"),
       "/nonexistent/token"},
      {"no server", Kubeconfig("    insecure-skip-tls-verify: false\n", ""), "has no server"},
      {"not yaml", "current-context: [unclosed", "cannot parse"},
      {"not a map", "- just\n- a list\n", "not a kubeconfig document"},
  };
  for (const Case& c : cases) {
    Result<RestConfig> config = KubeconfigFromBytes(c.text, "");
    // The case name is streamed because the loop shares one assertion, which alone would not tell
    // which row failed.
    ASSERT_FALSE(config) << c.name;
    EXPECT_THAT(config.error().message(), HasSubstr(c.want)) << c.name;
  }
  // Here reading the kubeconfig itself fails, before there is a text to parse; the message still
  // has to name the path.
  Result<RestConfig> missing = LoadKubeconfig("/nonexistent/kubeconfig");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("/nonexistent/kubeconfig"));
}

// The document is read as strictly as the cluster client library reads it: every entry, used or
// not, has fields of the right type and valid base64, and names are unique.
TEST(KubeconfigTest, LooseDocumentsAreLoadErrors) {
  const std::string server = "    server: https://h\n";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // Used for the duplicate context, which needs its own document: the helper has a fixed contexts
  // list that callers cannot extend.
  const std::string header = "apiVersion: v1\nkind: Config\n";
  // These faults are found before a context is chosen, so the second "main" may point to a cluster
  // that does not exist, and the bad data may sit in a user that no context names. "YWJjZA" has 6
  // characters and lacks its padding. "YW Jj" would be valid without the blank, which is refused
  // rather than skipped as a line break is. A quoted "true" is text, not a boolean.
  const Case cases[] = {
      {"number as server", Kubeconfig("    server: 12345\n", ""),
       R"(cluster "c1": "server" must be a string)"},
      {"text as boolean", Kubeconfig(server + "    insecure-skip-tls-verify: \"true\"\n", ""),
       R"(cluster "c1": "insecure-skip-tls-verify" must be a boolean)"},
      {"boolean as token", Kubeconfig(server, "    token: true\n"),
       R"(user "u1": "token" must be a string)"},
      {"duplicate cluster",
       Kubeconfig(server + "- name: c1\n  cluster:\n    server: https://other\n", ""),
       R"("clusters" holds the name "c1" more than once)"},
      {"duplicate user", Kubeconfig(server, "    token: a\n- name: u1\n  user:\n    token: b\n"),
       R"("users" holds the name "u1" more than once)"},
      {"duplicate context",
       header +
           "current-context: main\ncontexts:\n- name: main\n  context: {cluster: c1}\n"
           "- name: main\n  context: {cluster: c2}\nclusters:\n- name: c1\n  cluster:\n" +
           server,
       R"("contexts" holds the name "main" more than once)"},
      {"unknown apiVersion", "apiVersion: v2\n" + Kubeconfig(server, "").substr(15),
       R"(unknown apiVersion "v2", want "v1")"},
      {"unknown kind", "apiVersion: v1\nkind: Configuration\n" + Kubeconfig(server, "").substr(28),
       R"(unknown kind "Configuration", want "Config")"},
      {"bad base64 in an unused entry",
       Kubeconfig(server, "- name: other\n  user:\n    client-key-data: YWJjZA\n"),
       R"(user "other": "client-key-data": illegal base64 data)"},
      {"base64 with blanks", Kubeconfig(server + "    certificate-authority-data: YW Jj\n", ""),
       R"(cluster "c1": "certificate-authority-data": illegal base64 data)"},
  };
  for (const Case& c : cases) {
    Result<RestConfig> config = KubeconfigFromBytes(c.text, "");
    ASSERT_FALSE(config) << c.name;
    EXPECT_THAT(config.error().message(), HasSubstr(c.want)) << c.name;
  }
}

// An unquoted text field is a string unless YAML reads it as null, a boolean or a number.
TEST(KubeconfigTest, PlainTextsAreStringsUnlessYAMLTypesThem) {
  const std::string server = "    server: https://h\n";
  struct Case {
    std::string token;
    std::optional<std::string> read;  // empty: "must be a string"
  };
  // Patterns must match the whole text, so "nothing" is not taken for "no". "Hello" and "x1.5" are
  // settled by their first character. "tRUE" is not one of the listed spellings, "0o17" is not an
  // octal form here while "017" is, and a lone "." fits the float pattern but is excepted. The
  // null forms load as an empty token, which differs from the rows without a value, where loading
  // must fail.
  const Case cases[] = {
      {"Hello", "Hello"},
      {"nothing", "nothing"},
      {"0o17", "0o17"},
      {".", "."},
      {"x1.5", "x1.5"},
      {"tRUE", "tRUE"},
      {"~", ""},
      {"null", ""},
      {"NULL", ""},
      {"yes", std::nullopt},
      {"Off", std::nullopt},
      {"TRUE", std::nullopt},
      {"-0x1F", std::nullopt},
      {"+12_3", std::nullopt},
      {"0b101", std::nullopt},
      {"017", std::nullopt},
      {".5", std::nullopt},
      {"-1.5e+3", std::nullopt},
      {".inf", std::nullopt},
      {".NaN", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<RestConfig> config =
        KubeconfigFromBytes(Kubeconfig(server, "    token: " + c.token + "\n"), "");
    // Tests whether the optional is set, not whether its text is empty: the null rows hold an
    // empty string and belong in this branch.
    if (c.read) {
      ASSERT_TRUE(config) << c.token << ": " << config.error().message();
      EXPECT_EQ(config->bearer_token, *c.read) << c.token;
    } else {
      ASSERT_FALSE(config) << c.token;
      EXPECT_THAT(config.error().message(), HasSubstr(R"(user "u1": "token" must be a string)"))
          << c.token;
    }
  }
}

// What the library checks of the configuration it builds, each error naming the field.
TEST(KubeconfigTest, ConfigurationsAreValidatedWhenBuilt) {
  // The documents are well formed and correctly typed, so they pass the check of the whole
  // document and fail later, while the cluster or user is turned into a configuration.
  TempDir dir;
  const std::string ca_file = dir.Write("ca.pem", CA());
  // Serves two purposes: a readable client certificate file, and a readable file that holds no PEM
  // when named as the authority.
  const std::string cert_file = dir.Write("client.crt", "CERT");
  const std::string server = "    server: https://h\n";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // "proxy.local:3128" has no "://" and so counts as having no scheme. Giving both a file and data
  // is refused before the file is opened. The missing certificate file is reported before the key
  // is looked at. The text that is not PEM is valid base64, so it gets as far as the certificate
  // check. The server is quoted in YAML to carry its blank through to the address check.
  const Case cases[] = {
      {"proxy without scheme", Kubeconfig(server + "    proxy-url: proxy.local:3128\n", ""),
       R"(cluster "c1": "proxy-url" "proxy.local:3128" is not a proxy address)"},
      {"proxy of another scheme", Kubeconfig(server + "    proxy-url: ftp://proxy\n", ""),
       R"(cluster "c1": "proxy-url" "ftp://proxy" is not a proxy address)"},
      {"CA file and data",
       Kubeconfig(server + "    certificate-authority: " + ca_file +
                      "\n    certificate-authority-data: " + Base64(CA()) + "\n",
                  ""),
       R"(cluster "c1": "certificate-authority" and "certificate-authority-data" are both given)"},
      {"client certificate file and data",
       Kubeconfig(server, "    client-certificate: " + cert_file +
                              "\n    client-certificate-data: " + Base64("CERT") +
                              "\n    client-key-data: " + Base64("KEY") + "\n"),
       R"(user "u1": "client-certificate" and "client-certificate-data" are both given)"},
      {"token and basic", Kubeconfig(server, "    token: t\n    username: u\n    password: p\n"),
       R"(user "u1": a token and a username/password are both given)"},
      {"missing client certificate file",
       Kubeconfig(server, "    client-certificate: /nonexistent/client.crt\n    client-key-data: " +
                              Base64("KEY") + "\n"),
       R"(user "u1": "client-certificate": open /nonexistent/client.crt)"},
      {"CA data that is not PEM",
       Kubeconfig(server + "    certificate-authority-data: " + Base64("not a certificate") + "\n",
                  ""),
       R"(cluster "c1": "certificate-authority-data" holds no PEM certificate)"},
      {"CA file that is not PEM",
       Kubeconfig(server + "    certificate-authority: " + cert_file + "\n", ""),
       R"(cluster "c1": "certificate-authority" holds no PEM certificate)"},
      {"server with blanks", Kubeconfig("    server: \"https://h :1\"\n", ""),
       R"(cluster "c1": invalid server address "https://h :1")"},
  };
  for (const Case& c : cases) {
    Result<RestConfig> config = KubeconfigFromBytes(c.text, "");
    ASSERT_FALSE(config) << c.name;
    EXPECT_THAT(config.error().message(), HasSubstr(c.want)) << c.name;
  }
}

TEST(KubeconfigTest, ServerAddressesAndUnpairedKeysAsTheLibraryReadsThem) {
  struct Case {
    std::string server;
    std::string host;
  };
  const Case cases[] = {
      {"https://h:1/?a=b", "https://h:1/"},
      {"https://h:1#f", "https://h:1"},
      {"https://h:1/prefix?a=b#f", "https://h:1/prefix"},
  };
  for (const Case& c : cases) {
    Result<RestConfig> config =
        KubeconfigFromBytes(Kubeconfig("    server: " + c.server + "\n", ""), "");
    ASSERT_TRUE(config) << c.server << ": " << config.error().message();
    EXPECT_EQ(config->host, c.host);
    EXPECT_EQ((*RestClient::New(*config))->Get().AbsPath("/version").URL().value(),
              c.host.substr(0, c.host.find_last_not_of('/') + 1) + "/version");
  }

  // A server without a scheme is reached over HTTPS, with or without a TLS server name.
  Result<RestConfig> named = KubeconfigFromBytes(
      Kubeconfig("    server: localhost:1\n    tls-server-name: api.internal\n", ""), "");
  // Loading puts no demand on the scheme, so whether such a host is usable shows only when the
  // client is created from it.
  ASSERT_TRUE(named) << named.error().message();
  Result<std::shared_ptr<RestClient>> client = RestClient::New(*named);
  ASSERT_TRUE(client) << client.error().message();

  // A key without a certificate is ignored.
  Result<RestConfig> key_only = KubeconfigFromBytes(
      Kubeconfig("    server: https://h\n", "    client-key-data: " + Base64("KEY") + "\n"), "");
  ASSERT_TRUE(key_only) << key_only.error().message();
  // The key's base64 is still checked with the document, but its value is not copied into the
  // configuration when no certificate is given.
  EXPECT_EQ(key_only->tls.key_data, "");
  EXPECT_EQ(key_only->tls.cert_data, "");
}

TEST(KubeconfigTest, OnlyBoundedRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  // A plain open of a FIFO for reading blocks until a writer appears, and there is none here, so a
  // loader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One byte above the limit is the smallest size that must be refused. The expected message below
  // spells out 4194304, so a change of the constant has to be made there too.
  const std::string big = dir.Write("big", std::string(internal::kMaxFileBytes + 1, 'x'));
  const std::string server = "    server: https://h\n";
  struct Case {
    std::string path;
    std::string want;
  };
  // /dev/zero never reaches its end, so it has to be refused for its kind; reading until the end
  // would not return.
  const Case cases[] = {
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {fifo, "read " + fifo + ": not a regular file"},
      {dir.path().string(), "not a regular file"},
      {big, "file is larger than the limit of 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<RestConfig> kubeconfig = LoadKubeconfig(c.path);
    ASSERT_FALSE(kubeconfig);
    EXPECT_THAT(kubeconfig.error().message(), HasSubstr(c.want));
    // The same paths are tried again as files named inside a kubeconfig, once through the user and
    // once through the cluster.
    for (const char* key : {"tokenFile", "certificate-authority"}) {
      std::string text =
          std::string(key) == "tokenFile"
              ? Kubeconfig(server, "    tokenFile: " + c.path + "\n")
              : Kubeconfig(server + "    certificate-authority: " + c.path + "\n", "");
      Result<RestConfig> config = KubeconfigFromBytes(text, "");
      // The error may come from loading or from creating the client. Both keys are read while
      // loading, so the configuration's own error is normally the one passed on here.
      Result<std::shared_ptr<RestClient>> client =
          config ? RestClient::New(*config)
                 : Result<std::shared_ptr<RestClient>>(Fail(config.error()));
      ASSERT_FALSE(client) << key;
      EXPECT_THAT(client.error().message(), HasSubstr(c.want)) << key;
    }
  }
}

TEST(KubeconfigTest, DeepNestingNamesTheCause) {
  // Each bracket opens a nested list, and 5000 of them exceed the parser's depth limit before the
  // missing closing brackets matter.
  std::string text = "current-context: " + std::string(5000, '[');
  Result<RestConfig> config = KubeconfigFromBytes(text, "");
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message(), HasSubstr("nested deeper than"));
  // "bad file" is the text yaml-cpp gives its depth exception. It would appear if the general YAML
  // handler caught the exception, so the more specific handler has to stay first.
  EXPECT_THAT(config.error().message(), Not(HasSubstr("bad file")));
}

TEST(KubeconfigTest, CredentialsStayOutOfErrorsAndPrintedForm) {
  // A token with a client certificate, and a password: each printed without the secret.
  for (const std::string& user :
       {std::string("    token: ") + kSecretToken +
            "\n    client-certificate-data: " + Base64("CERT") +
            "\n    client-key-data: " + Base64(std::string("KEY-") + kSecretToken) + "\n",
        std::string("    username: admin\n    password: pw-") + kSecretToken + "\n"}) {
    // The client key may hold arbitrary bytes at this point, which is why the secret can be hidden
    // in it and searched for after decoding.
    Result<RestConfig> config =
        KubeconfigFromBytes(Kubeconfig("    server: https://h\n", user), "");
    ASSERT_TRUE(config) << config.error().message();
    // Set after loading to put a secret into the URL as well; its password must vanish from the
    // printed form while host and port stay readable.
    config->proxy_url = std::string("http://user:") + kSecretToken + "@proxy:3128";
    std::string printed = fmt::format("{}", *config);
    EXPECT_THAT(printed, Not(HasSubstr(kSecretToken)));
    EXPECT_THAT(printed, HasSubstr("--- REDACTED ---"));
    EXPECT_THAT(printed, HasSubstr("proxy:3128"));
  }

  // A malformed entry next to a token is reported without the token.
  Result<RestConfig> bad = KubeconfigFromBytes(
      Kubeconfig("    server: https://h\n",
                 std::string("    token: ") + kSecretToken + "\n    exec: {command: x}\n"),
      "");
  // The plugin is refused with a message that names just the user, even though the token stands in
  // the same entry.
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), Not(HasSubstr(kSecretToken)));
  Result<RestConfig> bad_type = KubeconfigFromBytes(
      Kubeconfig("    server: https://h\n", std::string("    token: [") + kSecretToken + "]\n"),
      "");
  ASSERT_FALSE(bad_type);
  // Here the secret is inside the faulty value itself, a list in place of a string, so the message
  // may give the entry and the key but must not quote what it found.
  EXPECT_THAT(bad_type.error().message(), Not(HasSubstr(kSecretToken)));
}

TEST(InClusterConfigTest, ReadsEnvironmentAndServiceAccountDir) {
  TempDir dir;
  dir.Write("token", "sa-token\n");
  dir.Write("ca.crt", CA());
  std::map<std::string, std::string> env = {{"KUBERNETES_SERVICE_HOST", "10.96.0.1"},
                                            {"KUBERNETES_SERVICE_PORT", "443"}};
  // The lambda holds `env` by reference, so later changes to the map reach the same options
  // without rebuilding them. An absent name yields an empty string, which counts as not defined.
  // The lookup goes through count() first because operator[] would insert the name.
  InClusterOptions options{dir.path().string(),
                           [&](const char* name) { return env.count(name) ? env[name] : ""; }};
  Result<RestConfig> config = InClusterConfig(options);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://10.96.0.1:443");
  // As with a kubeconfig's tokenFile, the path is kept and not the content "sa-token".
  EXPECT_EQ(config->bearer_token_file, (dir.path() / "token").string());
  EXPECT_EQ(config->tls.ca_file, (dir.path() / "ca.crt").string());

  // A colon in the host marks an IPv6 address, which needs brackets so that its last group is not
  // confused with the port.
  env["KUBERNETES_SERVICE_HOST"] = "fd00::1";
  EXPECT_EQ(InClusterConfig(options)->host, "https://[fd00::1]:443");

  // The token is required. An unreadable ca.crt, by contrast, is logged and leaves the authority
  // unset.
  std::filesystem::remove(dir.path() / "token");
  Result<RestConfig> no_token = InClusterConfig(options);
  ASSERT_FALSE(no_token);
  EXPECT_THAT(no_token.error().message(), HasSubstr("token"));

  // The token file is still missing at this point, so the message below also shows that the
  // environment is checked before the directory is read.
  env.clear();
  Result<RestConfig> outside = InClusterConfig(options);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(),
            "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
            "KUBERNETES_SERVICE_PORT must be defined");
}

}  // namespace
}  // namespace velmora::platform::kube
