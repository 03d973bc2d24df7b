// The client against Debian's registry server, started on loopback with its own configuration.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pkg/clients/views.h"
#include "pkg/registryclient/registryclient.h"
#include "pkg/registryclient/remote/fetch.h"
#include "pkg/registryclient/testing/testing.h"

// Handed to posix_spawn so that the server inherits the test's environment.
extern char** environ;

namespace velmora::pkg::registryclient {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kServerBinary = "/usr/bin/docker-registry";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one. The
// socket is closed so that the server can bind the port itself.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Returns what the command, run by the shell, writes to standard output; empty when the pipe
// cannot be opened. The exit status is not reported.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe) != nullptr) {
      out += buf;
    }
    pclose(pipe);
  }
  return out;
}

// A registry server process of this test, over HTTPS with a certificate of the test authority,
// optionally behind Basic authentication.
class RegistryServer {
 public:
  // Writes the configuration and starts the server but does not wait for it, so call Ready before
  // the first request. A failed spawn leaves spawned_ false, which makes Ready give up at once and
  // the destructor signal nothing.
  RegistryServer(bool basic_auth) : basic_auth_(basic_auth) {
    // The number only forms part of the directory name; the port to listen on is picked separately
    // below.
    dir_ = testing::TestPKI().dir / ("docker-registry-" + std::to_string(FreePort()));
    fs::create_directories(dir_ / "data");
    auto [cert, key] = testing::WritePair(testing::ServingPair(), "docker-registry");
    port_ = FreePort();
    std::ofstream config(dir_ / "config.yml");
    config << "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\n"
           << "storage:\n  filesystem:\n    rootdirectory: " << (dir_ / "data").string() << "\n"
           << "http:\n  addr: 127.0.0.1:" << port_ << "\n  tls:\n    certificate: " << cert.string()
           << "\n    key: " << key.string() << "\n";
    if (basic_auth) {
      // -B selects bcrypt, the only hash the registry accepts, -b takes the password from the
      // command line and -n prints the entry instead of writing a file. The name and password must
      // match those in Client and in the test's pull secret.
      std::ofstream(dir_ / "htpasswd") << Run(std::string(kHtpasswd) + " -Bbn pusher pass-w0rd");
      config << "auth:\n  htpasswd:\n    realm: velmora-test\n    path: "
             << (dir_ / "htpasswd").string() << "\n";
    }
    // Closing flushes the text, so the server finds a complete file when it starts.
    config.close();
    const std::string config_path = (dir_ / "config.yml").string();
    const std::string log_path = (dir_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: standard output goes to the log first, then standard error is made a copy
    // of it. The other way round, errors would go to the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {kServerBinary, "serve", config_path.c_str(), nullptr};
    spawned_ = posix_spawn(&pid_, kServerBinary, &actions, nullptr, const_cast<char**>(argv),
                           environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RegistryServer() {
    if (spawned_) {
      kill(pid_, SIGTERM);
      // Reaps the child and makes sure it has ended before its directory is removed.
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Makes a new client on each call. It verifies the server against the test authority and, when
  // the server asks for authentication, carries the pusher's credentials.
  std::unique_ptr<httplib::SSLClient> Client() const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    client->set_ca_cert_path(testing::TestPKI().ca_file.c_str());
    client->enable_server_certificate_verification(true);
    if (basic_auth_) {
      client->set_basic_auth("pusher", "pass-w0rd");
    }
    return client;
  }

  // Waits until the server answers.
  bool Ready() const {
    // Up to 200 tries with 50 ms between them give the server about 10 seconds or more. A 401
    // counts as well, since it also shows that the server is answering.
    for (int i = 0; spawned_ && i < 200; ++i) {
      auto res = Client()->Get("/v2/");
      if (res && (res->status == 200 || res->status == 401)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Pushes a blob through the upload API; returns its digest.
  std::string PushBlob(const std::string& repo, const std::string& content) const {
    // The upload takes two requests: the POST opens it and names its address in Location, and the
    // PUT sends all the bytes there along with their digest.
    auto client = Client();
    auto started = client->Post(("/v2/" + repo + "/blobs/uploads/").c_str());
    EXPECT_TRUE(started && started->status == 202);
    std::string location = started->get_header_value("Location");
    if (location.starts_with("https://")) {
      location = location.substr(location.find('/', 8));
    }
    const std::string digest = remote::DigestOf(content, "sha256").value();
    // Location may already carry a query, which must be kept: "/u?s=1" becomes
    // "/u?s=1&digest=...", while "/u" becomes "/u?digest=...".
    location +=
        (location.find('?') == std::string::npos ? "?" : "&") + std::string("digest=") + digest;
    auto put = client->Put(location.c_str(), content, "application/octet-stream");
    EXPECT_TRUE(put && put->status == 201) << (put ? put->body : "no answer");
    return digest;
  }

  // Pushes an image of one layer under the tag; returns the manifest's bytes.
  std::string PushImage(const std::string& repo, const std::string& tag) const {
    const std::string config =
        R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]}})";
    const std::string layer = "layer bytes";
    // Both blobs are pushed while this value is being built, so they exist before the manifest is
    // put; the registry turns down a manifest that refers to unknown blobs. The extra braces under
    // "layers" make an array of one object.
    const json manifest = {{"schemaVersion", 2},
                           {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
                           {"config",
                            {{"mediaType", "application/vnd.oci.image.config.v1+json"},
                             {"size", config.size()},
                             {"digest", PushBlob(repo, config)}}},
                           {"layers",
                            {{{"mediaType", "application/vnd.oci.image.layer.v1.tar"},
                              {"size", layer.size()},
                              {"digest", PushBlob(repo, layer)}}}}};
    // Serialized once, because the digest covers the exact bytes. The caller compares and hashes
    // this same text.
    const std::string body = manifest.dump();
    auto put = Client()->Put(("/v2/" + repo + "/manifests/" + tag).c_str(), body,
                             "application/vnd.oci.image.manifest.v1+json");
    EXPECT_TRUE(put && put->status == 201) << (put ? put->body : "no answer");
    return body;
  }

 private:
  const bool basic_auth_;
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = 0;
  // Guards pid_: kill with its initial 0 would signal the test's whole process group.
  bool spawned_ = false;
};

// The parameter says whether the server requires Basic authentication. Skipping in SetUp keeps the
// test body from running where the tools are absent.
class DockerRegistryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!fs::exists(kServerBinary) || !fs::exists(kHtpasswd)) {
      GTEST_SKIP() << "docker-registry or htpasswd is not installed (scripts/install-deps)";
    }
  }
};

TEST_P(DockerRegistryTest, FetchesWhatWasPushed) {
  const bool basic_auth = GetParam();
  RegistryServer server(basic_auth);
  ASSERT_TRUE(server.Ready()) << "the registry server did not start";
  const std::string manifest = server.PushImage("team/app", "v1");
  const std::string digest = remote::DigestOf(manifest, "sha256").value();

  // Has no credentials in either variant, for comparison with the client below.
  auto anonymous = New({}).value();
  std::vector<Option> options;
  auto indexer = std::make_shared<platform::kube::informer::Indexer>();
  if (basic_auth) {
    clients::Secret secret;
    secret.metadata.name = "regcred";
    secret.metadata.namespace_ = "velmora";
    secret.type = "kubernetes.io/dockerconfigjson";
    // The entry is keyed by host and port, the same text that begins the image references, so that
    // the credentials are found for this server.
    secret.data[".dockerconfigjson"] =
        json{{"auths", {{server.host(), {{"username", "pusher"}, {"password", "pass-w0rd"}}}}}}
            .dump();
    ASSERT_FALSE(indexer->Add(clients::ToJSON(secret)));
    options.push_back(WithKeychainPullSecrets(
        platform::kube::informer::Lister(indexer, {"", "v1", "secrets", "Secret", true}), "velmora",
        {"regcred"}));
  }
  auto client = New(options).value();
  const Context ctx = Context::Background();
  // The tag and the digest name the same manifest, so both must give the same descriptor and the
  // exact bytes pushed.
  for (const std::string& ref :
       {server.host() + "/team/app:v1", server.host() + "/team/app@" + digest}) {
    Result<remote::Descriptor> desc = client->FetchImageDescriptor(ctx, ref);
    ASSERT_TRUE(desc.has_value()) << ref << ": " << desc.error().message();
    EXPECT_EQ(desc->digest, digest);
    EXPECT_EQ(desc->manifest, manifest);
    EXPECT_EQ(desc->media_type, "application/vnd.oci.image.manifest.v1+json");
    Result<remote::Descriptor> without = anonymous->FetchImageDescriptor(ctx, ref);
    // Without credentials the fetch must fail exactly when the server asks for them, which shows
    // that the pull secret made the other fetch succeed.
    EXPECT_EQ(without.has_value(), !basic_auth) << ref;
  }
  // The tag v2 was not pushed. Asking with the client that has the credentials makes the failure
  // one of a missing manifest, and the message must carry both the HTTP status and the registry's
  // own error code.
  Result<remote::Descriptor> missing =
      client->FetchImageDescriptor(ctx, server.host() + "/team/app:v2");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("404 Not Found: MANIFEST_UNKNOWN"), std::string::npos)
      << missing.error().message();
}

// Runs the test once for each kind of server, with readable names in place of parameter indexes.
INSTANTIATE_TEST_SUITE_P(Auth, DockerRegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Basic" : "Anonymous"; });

}  // namespace
}  // namespace velmora::pkg::registryclient
