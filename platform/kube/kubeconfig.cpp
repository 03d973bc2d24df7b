#include "platform/kube/kubeconfig.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "pkg/logging/logging.h"
#include "platform/kube/file_util.h"

namespace velmora::platform::kube {
namespace {

using internal::DecodeBase64;
using internal::ReadFile;

pkg::logging::Logger Log() { return pkg::logging::WithName("klog"); }

struct Source {
  std::string_view origin;
  std::string base_dir;

  Error Err(const std::string& text) const { return Error::Format("{}: {}", origin, text); }

  std::string Resolve(const std::string& path) const {
    if (path.empty() || std::filesystem::path(path).is_absolute() || base_dir.empty()) {
      return path;
    }
    return (std::filesystem::path(base_dir) / path).lexically_normal().string();
  }
};

// Scalars of a map entry; a missing key reads as empty. A key of the wrong shape is an error
// that names the entry and the key but never the value.
Result<std::string> Scalar(const YAML::Node& map, const char* key, const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) {
    return std::string();
  }
  if (!node.IsScalar()) {
    return Fail(Error::Format("{}: \"{}\" must be a string", where, key));
  }
  return node.Scalar();
}

Result<bool> Bool(const YAML::Node& map, const char* key, const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) {
    return false;
  }
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    return Fail(Error::Format("{}: \"{}\" must be a boolean", where, key));
  }
  return value;
}

// The body of the entry of `list` whose name is `name`, e.g. clusters[].cluster.
Result<YAML::Node> Find(const YAML::Node& root, const char* list, const char* body,
                        const std::string& name, const Source& src) {
  YAML::Node entries = root[list];
  if (entries && entries.IsSequence()) {
    for (const YAML::Node& entry : entries) {
      if (entry.IsMap() && entry["name"] && entry["name"].IsScalar() &&
          entry["name"].Scalar() == name) {
        YAML::Node node = entry[body];
        if (!node || node.IsNull()) {
          return YAML::Node(YAML::NodeType::Map);
        }
        if (!node.IsMap()) {
          return Fail(src.Err(fmt::format("{} entry \"{}\" has no {} map", list, name, body)));
        }
        return node;
      }
    }
  }
  return Fail(src.Err(fmt::format("{} \"{}\" not found", body, name)));
}

// "<key>" from a file or the "<key>-data" base64 form; the data form wins.
Error FileOrData(const YAML::Node& map, const std::string& key, const std::string& where,
                 const Source& src, std::string& file, std::string& data) {
  Result<std::string> path = Scalar(map, key.c_str(), where);
  if (!path) {
    return src.Err(path.error().message());
  }
  Result<std::string> encoded = Scalar(map, (key + "-data").c_str(), where);
  if (!encoded) {
    return src.Err(encoded.error().message());
  }
  if (!encoded->empty()) {
    Result<std::string> decoded = DecodeBase64(*encoded);
    if (!decoded) {
      return src.Err(fmt::format("{}: \"{}-data\": {}", where, key, decoded.error().message()));
    }
    data = *std::move(decoded);
    return {};
  }
  file = src.Resolve(*path);
  return {};
}

Result<RestConfig> Build(const YAML::Node& root, const Source& src) {
  if (!root || !root.IsMap()) {
    return Fail(src.Err("not a kubeconfig document"));
  }
  Result<std::string> current = Scalar(root, "current-context", "kubeconfig");
  if (!current) {
    return Fail(src.Err(current.error().message()));
  }
  if (current->empty()) {
    return Fail(src.Err("current-context is not set"));
  }
  Result<YAML::Node> context = Find(root, "contexts", "context", *current, src);
  if (!context) {
    return Fail(context.error());
  }
  std::string ctx_where = fmt::format("context \"{}\"", *current);
  Result<std::string> cluster_name = Scalar(*context, "cluster", ctx_where);
  Result<std::string> user_name = Scalar(*context, "user", ctx_where);
  if (!cluster_name || !user_name) {
    return Fail(src.Err((cluster_name ? user_name.error() : cluster_name.error()).message()));
  }
  if (cluster_name->empty()) {
    return Fail(src.Err(fmt::format("{} names no cluster", ctx_where)));
  }

  RestConfig config;
  Result<YAML::Node> cluster = Find(root, "clusters", "cluster", *cluster_name, src);
  if (!cluster) {
    return Fail(cluster.error());
  }
  std::string cl_where = fmt::format("cluster \"{}\"", *cluster_name);
  Result<std::string> server = Scalar(*cluster, "server", cl_where);
  Result<std::string> server_name = Scalar(*cluster, "tls-server-name", cl_where);
  Result<std::string> proxy = Scalar(*cluster, "proxy-url", cl_where);
  Result<bool> insecure = Bool(*cluster, "insecure-skip-tls-verify", cl_where);
  for (const Error& err :
       {server ? Error() : server.error(), server_name ? Error() : server_name.error(),
        proxy ? Error() : proxy.error(), insecure ? Error() : insecure.error()}) {
    if (err) {
      return Fail(src.Err(err.message()));
    }
  }
  if (server->empty()) {
    return Fail(src.Err(fmt::format("{} has no server", cl_where)));
  }
  config.host = *server;
  config.tls.server_name = *server_name;
  config.proxy_url = *proxy;
  config.tls.insecure = *insecure;
  if (Error err = FileOrData(*cluster, "certificate-authority", cl_where, src, config.tls.ca_file,
                             config.tls.ca_data)) {
    return Fail(err);
  }
  if (config.tls.insecure && (!config.tls.ca_file.empty() || !config.tls.ca_data.empty())) {
    return Fail(src.Err(fmt::format(
        "{}: certificate-authority together with insecure-skip-tls-verify is not allowed",
        cl_where)));
  }

  if (!user_name->empty()) {
    Result<YAML::Node> user = Find(root, "users", "user", *user_name, src);
    if (!user) {
      return Fail(user.error());
    }
    std::string us_where = fmt::format("user \"{}\"", *user_name);
    if ((*user)["exec"] && !(*user)["exec"].IsNull()) {
      return Fail(src.Err(fmt::format(
          "{} uses an exec credential plugin; exec credential plugins are not supported",
          us_where)));
    }
    if ((*user)["auth-provider"] && !(*user)["auth-provider"].IsNull()) {
      return Fail(src.Err(
          fmt::format("{} uses an auth provider; auth providers are not supported", us_where)));
    }
    Result<std::string> token = Scalar(*user, "token", us_where);
    Result<std::string> token_file = Scalar(*user, "tokenFile", us_where);
    Result<std::string> username = Scalar(*user, "username", us_where);
    Result<std::string> password = Scalar(*user, "password", us_where);
    for (const Error& err :
         {token ? Error() : token.error(), token_file ? Error() : token_file.error(),
          username ? Error() : username.error(), password ? Error() : password.error()}) {
      if (err) {
        return Fail(src.Err(err.message()));
      }
    }
    config.bearer_token = *token;
    config.username = *username;
    config.password = *password;
    if (!token_file->empty()) {
      config.bearer_token_file = src.Resolve(*token_file);
      // A missing token file is a broken configuration, better found now than at the first call.
      if (Result<std::string> content = ReadFile(config.bearer_token_file); !content) {
        return Fail(src.Err(fmt::format("{}: tokenFile: {}", us_where, content.error())));
      }
    }
    if (Error err = FileOrData(*user, "client-certificate", us_where, src, config.tls.cert_file,
                               config.tls.cert_data)) {
      return Fail(err);
    }
    if (Error err = FileOrData(*user, "client-key", us_where, src, config.tls.key_file,
                               config.tls.key_data)) {
      return Fail(err);
    }
    bool has_cert = !config.tls.cert_file.empty() || !config.tls.cert_data.empty();
    bool has_key = !config.tls.key_file.empty() || !config.tls.key_data.empty();
    if (has_cert != has_key) {
      return Fail(src.Err(
          fmt::format("{}: client-certificate and client-key must be given together", us_where)));
    }
  }
  if (config.tls.insecure) {
    Log().Info("TLS verification of the API server is switched off by the kubeconfig", "cluster",
               *cluster_name);
  }
  return config;
}

}  // namespace

Result<RestConfig> KubeconfigFromBytes(std::string_view text, const std::string& base_dir,
                                       std::string_view origin) {
  Source src{origin, base_dir};
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return Build(root, src);
  } catch (const YAML::DeepRecursion& e) {
    return Fail(
        src.Err(fmt::format("cannot parse: line {}, column {}: nested deeper than {} levels",
                            e.mark.line + 1, e.mark.column + 1, e.depth() - 1)));
  } catch (const YAML::Exception& e) {
    // yaml-cpp's messages carry the position only, never the document's text.
    return Fail(src.Err(fmt::format("cannot parse: {}", e.msg)));
  }
}

Result<RestConfig> LoadKubeconfig(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text) {
    return Fail(Wrap(text.error(), "kubeconfig"));
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  return KubeconfigFromBytes(*text, dir, fmt::format("kubeconfig {}", path));
}

Result<RestConfig> InClusterConfig(const InClusterOptions& options) {
  auto getenv = [&](const char* name) -> std::string {
    if (options.getenv) {
      return options.getenv(name);
    }
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  std::string host = getenv("KUBERNETES_SERVICE_HOST");
  std::string port = getenv("KUBERNETES_SERVICE_PORT");
  if (host.empty() || port.empty()) {
    return Fail(
        Error("unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
              "KUBERNETES_SERVICE_PORT must be defined"));
  }
  std::filesystem::path dir(options.service_account_dir);
  std::string token_file = (dir / "token").string();
  Result<std::string> token = ReadFile(token_file);
  if (!token) {
    return Fail(token.error());
  }
  RestConfig config;
  bool ipv6 = host.find(':') != std::string::npos;
  config.host =
      ipv6 ? fmt::format("https://[{}]:{}", host, port) : fmt::format("https://{}:{}", host, port);
  config.bearer_token_file = token_file;
  std::string ca_file = (dir / "ca.crt").string();
  if (Result<std::string> ca = ReadFile(ca_file); ca) {
    config.tls.ca_file = ca_file;
  } else {
    Log().Error(ca.error(), "Expected to load root CA config, but got err");
  }
  return config;
}

}  // namespace velmora::platform::kube
