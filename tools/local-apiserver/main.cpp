// local-apiserver: a Kubernetes API server of our own for development, demos and tests.
#include <fmt/core.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/local-apiserver/server.h"

namespace {

using velmora::tools::local_apiserver::Options;
using velmora::tools::local_apiserver::ParseFaultRules;
using velmora::tools::local_apiserver::Server;
using velmora::tools::local_apiserver::WriteFileAtomic;
namespace fs = std::filesystem;

// Goes to stdout for --help and to stderr after a command line error. A new flag needs a line
// here, a place in kValued and a branch in main.
constexpr std::string_view kUsage = R"(Usage: local-apiserver [flags]
  --port N                 port on 127.0.0.1 (default 0: an ephemeral port)
  --port-file PATH         write the port there once the server listens
  --https                  serve HTTPS with a certificate authority made at start
  --token TOKEN            require "Authorization: Bearer TOKEN" (with --https and no
                           --token, a random token is made and written to the kubeconfig)
  --version V              gitVersion reported by /version (default "v1.28.3")
  --write-kubeconfig PATH  write a kubeconfig for this server once it listens
  --seed PATH              create the objects of a YAML/JSON file or directory (repeatable)
  --faults FILE            JSON list of fault rules
  --journal FILE           append one JSON line per request
)";

// Returns exit status 2 for a bad command line, where Fatal returns 1 for a failure after parsing.
// The length is passed along since a string_view need not end in a null byte.
int Usage(std::string_view error) {
  std::fprintf(stderr, "local-apiserver: %.*s\n%.*s", static_cast<int>(error.size()), error.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

// A token no one can guess, for an HTTPS server started without one: kubectl asks for a user name
// and password when the kubeconfig's user has no credentials.
std::optional<std::string> RandomToken() {
  unsigned char bytes[32];
  // Only 1 means success; on any other result the bytes must not be used, and main exits without
  // starting the server.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return std::nullopt;
  }
  std::string out;
  for (unsigned char b : bytes) {
    // The 02 keeps a leading zero, so byte 10 gives "0a" and the 32 bytes give 64 characters.
    out += fmt::format("{:02x}", b);
  }
  return out;
}

int Fatal(std::string_view message) {
  std::fprintf(stderr, "local-apiserver: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  fs::path port_file;
  fs::path kubeconfig;
  fs::path faults_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (!arg.starts_with("--")) {
      return Usage(fmt::format("unexpected argument \"{}\"", arg));
    }
    std::string name(arg.substr(2));
    std::optional<std::string> value;
    // Splits at the first '=', so --token=a=b gives the name token and the value a=b. The value is
    // copied out before resize cuts it off the name.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // --https takes a value only after '='. In "--https false" the word false is read as the next
    // argument and refused as unexpected.
    if (name == "https") {
      if (value && *value != "true" && *value != "false") {
        return Usage(fmt::format("invalid value \"{}\" for --https", *value));
      }
      options.https = !value || *value == "true";
      continue;
    }
    static constexpr std::string_view kValued[] = {
        "port", "port-file", "token", "version", "write-kubeconfig", "seed", "faults", "journal"};
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      return Usage(fmt::format("unknown flag --{}", name));
    }
    // The next argument is taken as it stands, even with leading dashes: "--token --https" sets
    // the token to --https. An empty value, as in --token=, counts as given.
    if (!value) {
      if (i + 1 >= argc) {
        return Usage(fmt::format("flag --{} needs a value", name));
      }
      value = argv[++i];
    }
    if (name == "port") {
      // Parsing stops at the first character that does not belong to the number, so the ptr test
      // refuses 80x; ec covers an empty value and overflow.
      auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), options.port);
      if (ec != std::errc() || ptr != value->data() + value->size() || options.port < 0 ||
          options.port > 65535) {
        return Usage(fmt::format("invalid port \"{}\"", *value));
      }
    } else if (name == "port-file") {
      port_file = *value;
    } else if (name == "token") {
      options.token = *value;
    } else if (name == "version") {
      options.git_version = *value;
    } else if (name == "write-kubeconfig") {
      kubeconfig = *value;
    } else if (name == "seed") {
      options.seeds.emplace_back(*value);
    } else if (name == "faults") {
      faults_file = *value;
    } else {  // journal
      // kValued has already refused unknown names, so only journal gets here; a name added there
      // without its own branch would set the journal file.
      options.journal_file = *value;
    }
  }
  // Plain HTTP without --token keeps the token empty. With --https, an explicit but empty --token=
  // gets a random one too.
  if (options.https && options.token.empty()) {
    auto token = RandomToken();
    if (!token) {
      return Fatal("cannot make a random token");
    }
    options.token = std::move(*token);
  }
  if (!faults_file.empty()) {
    std::ifstream in(faults_file);
    if (!in) {
      return Fatal(fmt::format("cannot read {}", faults_file.string()));
    }
    std::stringstream text;
    text << in.rdbuf();
    auto rules = ParseFaultRules(text.str());
    if (!rules) {
      return Fatal(fmt::format("{}: {}", faults_file.string(), rules.error()));
    }
    options.faults = std::move(*rules);
  }

  // Blocked before any thread starts, so every thread inherits the mask and only the sigwait
  // below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A signal that arrives while the server starts stays pending, and sigwait takes it afterwards.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = Server::Start(std::move(options));
  if (!server) {
    return Fatal(server.error().message());
  }
  if (!port_file.empty()) {
    // The port is asked of the running server, since options has been moved from and may have held
    // 0 for an ephemeral port.
    if (auto err = WriteFileAtomic(port_file, fmt::format("{}\n", (*server)->port()),
                                   fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read)) {
      return Fatal(err.message());
    }
  }
  if (!kubeconfig.empty()) {
    if (auto err = (*server)->WriteKubeconfig(kubeconfig)) {
      return Fatal(err.message());
    }
  }
  std::printf("local-apiserver: serving on %s\n", (*server)->url().c_str());
  // Output to a pipe or file is block-buffered and the process now sleeps in sigwait, so without
  // the flush a parent waiting for this line would not see it.
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*server)->Stop();
  return 0;
}
