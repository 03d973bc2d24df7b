#include "platform/kube/kubeconfig.h"

#include <re2/re2.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "pkg/logging/logging.h"
#include "platform/kube/certificates.h"
#include "platform/kube/file_util.h"

namespace velmora::platform::kube {
namespace {

using internal::DecodeBase64;
using internal::ParsePEMCertificates;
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

// What a plain (unquoted, untagged) scalar reads as when the document is read as YAML 1.1, as
// the cluster client library reads it: a value of another type in a text field is an error,
// and so is a text in a boolean field.
enum class PlainType { kNull, kBool, kInt, kFloat, kString };

PlainType ResolvePlain(const std::string& text) {
  // Every other type starts with one of these (or is empty): most texts of a kubeconfig (names,
  // addresses, base64 data) are strings at the first character, without the patterns.
  if (!text.empty() &&
      std::string_view("~nNyYtTfFoO+-.0123456789").find(text[0]) == std::string_view::npos) {
    return PlainType::kString;
  }
  static const RE2 kNull(R"(~|null|Null|NULL|)");
  static const RE2 kBool(
      R"(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)");
  static const RE2 kInt(
      R"([-+]?(0|[1-9][0-9_]*)|[-+]?0b[01_]+|[-+]?0[0-7_]+|[-+]?0x[0-9a-fA-F_]+)");
  static const RE2 kFloat(
      R"([-+]?([0-9][0-9_]*)?\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  if (RE2::FullMatch(text, kNull)) {
    return PlainType::kNull;
  }
  if (RE2::FullMatch(text, kBool)) {
    return PlainType::kBool;
  }
  if (RE2::FullMatch(text, kInt)) {
    return PlainType::kInt;
  }
  if (RE2::FullMatch(text, kFloat) && text != ".") {
    return PlainType::kFloat;
  }
  return PlainType::kString;
}

bool IsPlain(const YAML::Node& node) { return node.Tag() == "?"; }

// A text field of a map entry; a missing or null one reads as empty. A value of the wrong type
// is an error that names the entry and the key but never the value.
Result<std::string> Scalar(const YAML::Node& map, const char* key, const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) {
    return std::string();
  }
  if (!node.IsScalar() || (IsPlain(node) && ResolvePlain(node.Scalar()) != PlainType::kString)) {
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
  if (!node.IsScalar() || !IsPlain(node) || ResolvePlain(node.Scalar()) != PlainType::kBool ||
      !YAML::convert<bool>::decode(node, value)) {
    return Fail(Error::Format("{}: \"{}\" must be a boolean", where, key));
  }
  return value;
}

// Base64 as the library reads byte fields: the standard alphabet with its padding; line breaks
// are skipped.
Result<std::string> DecodeData(const std::string& text) {
  size_t length = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      return Fail(Error("illegal base64 data"));
    }
    length += c == '\n' || c == '\r' ? 0 : 1;
  }
  if (length % 4 != 0) {
    return Fail(Error("illegal base64 data"));
  }
  return DecodeBase64(text);
}

// The fields of each kind of named entry, with their types, as the whole document is checked.
enum class Field { kText, kBool, kData, kAny };
struct FieldRow {
  const char* key;
  Field type;
};
constexpr FieldRow kClusterFields[] = {
    {"server", Field::kText},
    {"tls-server-name", Field::kText},
    {"insecure-skip-tls-verify", Field::kBool},
    {"certificate-authority", Field::kText},
    {"certificate-authority-data", Field::kData},
    {"proxy-url", Field::kText},
    {"disable-compression", Field::kBool},
};
constexpr FieldRow kUserFields[] = {
    {"client-certificate", Field::kText},
    {"client-certificate-data", Field::kData},
    {"client-key", Field::kText},
    {"client-key-data", Field::kData},
    {"token", Field::kText},
    {"tokenFile", Field::kText},
    {"as", Field::kText},
    {"as-uid", Field::kText},
    {"username", Field::kText},
    {"password", Field::kText},
};
constexpr FieldRow kContextFields[] = {
    {"cluster", Field::kText},
    {"user", Field::kText},
    {"namespace", Field::kText},
};

struct ListRow {
  const char* list;  // "clusters"
  const char* body;  // "cluster"
  std::span<const FieldRow> fields;
};
constexpr ListRow kLists[] = {
    {"clusters", "cluster", kClusterFields},
    {"users", "user", kUserFields},
    {"contexts", "context", kContextFields},
};

// The document as a whole, as the library decodes it before choosing a context: its version and
// kind, the shape of the three lists, unique names, the types of the known fields and the base64
// of every data field.
Error CheckDocument(const YAML::Node& root, const Source& src) {
  for (const auto& [key, want] : {std::pair{"apiVersion", "v1"}, std::pair{"kind", "Config"}}) {
    Result<std::string> value = Scalar(root, key, "kubeconfig");
    if (!value) {
      return src.Err(value.error().message());
    }
    if (!value->empty() && *value != want) {
      return src.Err(fmt::format("unknown {} \"{}\", want \"{}\"", key, *value, want));
    }
  }
  for (const ListRow& row : kLists) {
    YAML::Node entries = root[row.list];
    if (!entries || entries.IsNull()) {
      continue;
    }
    if (!entries.IsSequence()) {
      return src.Err(fmt::format("\"{}\" must be a list", row.list));
    }
    std::set<std::string> names;
    for (const YAML::Node& entry : entries) {
      if (!entry.IsMap()) {
        return src.Err(fmt::format("every entry of \"{}\" must be a map", row.list));
      }
      Result<std::string> name = Scalar(entry, "name", fmt::format("an entry of \"{}\"", row.list));
      if (!name) {
        return src.Err(name.error().message());
      }
      if (!names.insert(*name).second) {
        return src.Err(fmt::format("\"{}\" holds the name \"{}\" more than once", row.list, *name));
      }
      YAML::Node body = entry[row.body];
      if (!body || body.IsNull()) {
        continue;
      }
      const std::string where = fmt::format("{} \"{}\"", row.body, *name);
      if (!body.IsMap()) {
        return src.Err(fmt::format("{list} entry \"{name}\" has no {body} map",
                                   fmt::arg("list", row.list), fmt::arg("name", *name),
                                   fmt::arg("body", row.body)));
      }
      for (const FieldRow& field : row.fields) {
        Error err;
        if (field.type == Field::kBool) {
          Result<bool> value = Bool(body, field.key, where);
          err = value ? Error() : value.error();
        } else {
          Result<std::string> value = Scalar(body, field.key, where);
          if (value && field.type == Field::kData && !value->empty()) {
            if (Result<std::string> decoded = DecodeData(*value); !decoded) {
              err = Error::Format("{}: \"{}\": {}", where, field.key, decoded.error().message());
            }
          }
          if (!value) {
            err = value.error();
          }
        }
        if (err) {
          return src.Err(err.message());
        }
      }
    }
  }
  return {};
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
        return node;
      }
    }
  }
  return Fail(src.Err(fmt::format("{} \"{}\" not found", body, name)));
}

// "<key>" from a file or the "<key>-data" base64 form; giving both is an error. A named file
// must be readable now, so that start-up reports it.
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
  if (!encoded->empty() && !path->empty()) {
    return src.Err(fmt::format("{}: \"{}\" and \"{}-data\" are both given; give one of them", where,
                               key, key));
  }
  if (!encoded->empty()) {
    Result<std::string> decoded = DecodeData(*encoded);
    if (!decoded) {
      return src.Err(fmt::format("{}: \"{}-data\": {}", where, key, decoded.error().message()));
    }
    data = *std::move(decoded);
    return {};
  }
  file = src.Resolve(*path);
  if (!file.empty()) {
    if (Result<std::string> content = ReadFile(file); !content) {
      return src.Err(fmt::format("{}: \"{}\": {}", where, key, content.error().message()));
    }
  }
  return {};
}

// Every client a process builds loads the same kubeconfig. What depends on the texts alone (the
// parsed document and a configuration that names no file here, the certificates in
// ParsePEMCertificates) is kept from the last loads, so that only the first pays for it; the files
// a kubeconfig names are still read at every load.
struct LoadMemo {
  std::mutex mu;
  std::string text;                // guarded by mu
  std::optional<YAML::Node> root;  // guarded by mu; never handed out, only clones
  // The configuration built from built_text, when building it read no file and logged nothing,
  // so that it depends on the text alone.
  std::string built_text;           // guarded by mu
  std::optional<RestConfig> built;  // guarded by mu
};

LoadMemo& Memo() {
  static auto* memo = new LoadMemo();
  return *memo;
}

// The document of the text, each caller with its own copy (reading a node may change it).
YAML::Node ParseDocument(const std::string& text) {
  LoadMemo& memo = Memo();
  {
    std::lock_guard lock(memo.mu);
    if (memo.root && memo.text == text) {
      return YAML::Clone(*memo.root);
    }
  }
  YAML::Node root = YAML::Load(text);
  std::lock_guard lock(memo.mu);
  memo.text = text;
  memo.root = YAML::Clone(root);
  return root;
}

// Whether the text holds at least one certificate in PEM form, and nothing that breaks the form.
bool HoldsPEMCertificates(const std::string& pem) { return ParsePEMCertificates(pem) != nullptr; }

// The server as the library reaches it: a query or fragment is dropped; white space or a control
// character makes it no address at all.
Result<std::string> ServerAddress(const std::string& server, const std::string& where) {
  for (char c : server) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) {
      return Fail(
          Error::Format("{}: invalid server address {:?}: it holds white space or a "
                        "control character",
                        where, RedactURL(server)));
    }
  }
  return server.substr(0, server.find_first_of("?#"));
}

// A proxy is reached by one of the schemes the transport speaks.
Error CheckProxyURL(const std::string& proxy, const std::string& where) {
  const size_t scheme_end = proxy.find("://");
  const std::string scheme =
      scheme_end == std::string::npos ? std::string() : proxy.substr(0, scheme_end);
  static const std::set<std::string> kSchemes = {"http", "https", "socks5"};
  if (scheme.empty() || !kSchemes.contains(scheme) || scheme_end + 3 >= proxy.size()) {
    return Error::Format(
        "{}: \"proxy-url\" {:?} is not a proxy address: it needs the scheme http, https or "
        "socks5 and a host",
        where, RedactURL(proxy));
  }
  return {};
}

Result<RestConfig> Build(const YAML::Node& root, const Source& src) {
  if (!root || !root.IsMap()) {
    return Fail(src.Err("not a kubeconfig document"));
  }
  if (Error err = CheckDocument(root, src)) {
    return Fail(err);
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
  Result<std::string> address = ServerAddress(*server, cl_where);
  if (!address) {
    return Fail(src.Err(address.error().message()));
  }
  if (!proxy->empty()) {
    if (Error err = CheckProxyURL(*proxy, cl_where)) {
      return Fail(src.Err(err.message()));
    }
  }
  config.host = *address;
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
  // Authorities that cannot be read fail now rather than at the first request.
  if (!config.tls.ca_data.empty() || !config.tls.ca_file.empty()) {
    const bool from_data = !config.tls.ca_data.empty();
    Result<std::string> pem = from_data ? config.tls.ca_data : ReadFile(config.tls.ca_file);
    if (pem && !HoldsPEMCertificates(*pem)) {
      return Fail(src.Err(fmt::format("{}: \"certificate-authority{}\" holds no PEM certificate",
                                      cl_where, from_data ? "-data" : "")));
    }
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
    if ((!token->empty() || !token_file->empty()) && (!username->empty() || !password->empty())) {
      return Fail(src.Err(fmt::format(
          "{}: a token and a username/password are both given; give one of them", us_where)));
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
    bool has_cert = !config.tls.cert_file.empty() || !config.tls.cert_data.empty();
    // A key without a certificate is of no use and is ignored, as the library does.
    if (has_cert) {
      if (Error err = FileOrData(*user, "client-key", us_where, src, config.tls.key_file,
                                 config.tls.key_data)) {
        return Fail(err);
      }
      if (config.tls.key_file.empty() && config.tls.key_data.empty()) {
        return Fail(src.Err(
            fmt::format("{}: client-certificate and client-key must be given together", us_where)));
      }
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
  LoadMemo& memo = Memo();
  {
    std::lock_guard lock(memo.mu);
    if (memo.built && memo.built_text == text) {
      return *memo.built;
    }
  }
  Source src{origin, base_dir};
  try {
    YAML::Node root = ParseDocument(std::string(text));
    Result<RestConfig> built = Build(root, src);
    // Named files are read, and the warning of switched-off verification logged, at every load.
    if (built && built->tls.ca_file.empty() && built->tls.cert_file.empty() &&
        built->tls.key_file.empty() && built->bearer_token_file.empty() && !built->tls.insecure) {
      std::lock_guard lock(memo.mu);
      memo.built_text = text;
      memo.built = *built;
    }
    return built;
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
