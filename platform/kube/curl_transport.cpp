#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/logging/logging.h"
#include "platform/kube/certificates.h"
#include "platform/kube/file_util.h"
#include "platform/kube/transport.h"

namespace velmora::platform::kube {
namespace {

pkg::logging::Logger Log() { return pkg::logging::WithName("klog"); }

void GlobalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// The bearer token of a configuration. A token file is re-read at most once a minute, and at
// once after the server answered 401, so a rotated service-account token is picked up.
class TokenSource {
 public:
  TokenSource(std::string token, std::string file)
      : token_(std::move(token)), file_(std::move(file)) {}

  std::string Token() {
    if (file_.empty()) {
      return token_;
    }
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    if (cached_.empty() || now - read_at_ >= std::chrono::minutes(1)) {
      Result<std::string> content = internal::ReadFile(file_);
      read_at_ = now;
      if (content) {
        cached_ = Trim(*content);
      } else {
        Log().Error(content.error(), "cannot read the bearer token file; using the last token");
      }
    }
    return cached_.empty() ? token_ : cached_;
  }

  void Invalidate() {
    if (file_.empty()) {
      return;
    }
    std::lock_guard lock(mu_);
    read_at_ = {};
  }

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
      s.pop_back();
    }
    return s;
  }

  const std::string token_;
  const std::string file_;
  std::mutex mu_;
  std::string cached_;         // guarded by mu_
  Clock::time_point read_at_;  // guarded by mu_
};

// The curl share handle's locks: one mutex per kind of shared data.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mu;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ShareLocks*>(self)->mu[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ShareLocks*>(self)->mu[data].unlock();
  }
};

// One transfer's state, seen by the callbacks.
struct Exchange {
  CURL* easy = nullptr;
  HttpRequest* request = nullptr;
  HttpResponse response;
  bool stopped_by_reader = false;  // by on_body, or at the error body's limit
  bool head_done = false;          // the final response's header block is complete
  bool connected = false;          // a connection is set up (or reused) and the request about to go
  std::vector<int> sockets;        // opened for this transfer's connection
  std::optional<Clock::time_point> tcp_connected;  // when one of them was seen connected
  size_t header_bytes = 0;                         // of the current response
  std::string failure;                             // why a callback stopped the transfer
};

bool IsRedirect(long status) { return status >= 300 && status < 400; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue or a redirect, for instance).
    ex->response.headers.clear();
    ex->header_bytes = 0;
    return n;
  }
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxResponseHeaderBytes) {
    ex->failure =
        fmt::format("the response's headers exceed the limit of {} bytes", kMaxResponseHeaderBytes);
    return 0;  // aborts the transfer
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's head is not the final one: curl follows it, or hands it back as an error.
    if (status >= 200 && !IsRedirect(status)) {
      ex->head_done = true;
      if (ex->request->on_headers) {
        ex->request->on_headers(static_cast<int>(status), ex->response.headers);
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    return n;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') {
    value.remove_prefix(1);
  }
  ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
  if (ex->request->on_body && status >= 200 && status < 300) {
    if (!ex->request->on_body(std::string_view(data, n))) {
      ex->stopped_by_reader = true;
      return 0;  // aborts the transfer
    }
    return n;
  }
  const size_t error_limit = ex->request->error_body_limit;
  if (error_limit > 0 && (status < 200 || status >= 300) &&
      ex->response.body.size() + n > error_limit) {
    ex->response.body.append(data, error_limit - ex->response.body.size());
    ex->stopped_by_reader = true;
    return 0;  // aborts the transfer; the cut body is enough to describe the error
  }
  if (ex->response.body.size() + n > kMaxResponseBodyBytes) {
    ex->failure =
        fmt::format("response too large: the body exceeds {} bytes", kMaxResponseBodyBytes);
    return 0;  // aborts the transfer
  }
  ex->response.body.append(data, n);
  return n;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  // As curl would open it, and not inherited by programs the process runs.
  const curl_socket_t fd =
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) {
    static_cast<Exchange*>(user)->sockets.push_back(fd);
  }
  return fd;
}

int OnConnected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// A header value with a control character would end the header early and inject others.
Error CheckHeaderValue(std::string_view name, std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return Error::Format("the value of the header {:?} holds a control character", name);
    }
  }
  return {};
}

struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// A store of the certificates `each` hands over, flagged as libcurl flags the stores it builds, so
// that verification is the same; none when not one certificate could be added.
template <class Each>
X509_STORE* StoreOf(Each&& each) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) {
    return nullptr;
  }
  int added = 0;
  each([&](X509* cert) { added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0; });
  if (added == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// The configured authorities as one certificate store, read once and handed to the TLS context
// of every connection: libcurl would otherwise read the PEM text again for each connection.
X509_STORE* NewCertificateStore(const std::string& pem) {
  // Those the kubeconfig's check has parsed already, when they are all the text holds.
  if (auto parsed = internal::ParsePEMCertificates(pem); parsed && parsed->only_certificates()) {
    return StoreOf([&](const auto& add) {
      for (X509* cert : parsed->certificates()) {
        add(cert);
      }
    });
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) {
    return nullptr;
  }
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) {
    return nullptr;
  }
  X509_STORE* store = StoreOf([&](const auto& add) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      if (X509* cert = sk_X509_INFO_value(infos, i)->x509; cert != nullptr) {
        add(cert);
      }
    }
  });
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return store;
}

// Replaces the certificate store libcurl set up (with no authority) by the configured one.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = static_cast<X509_STORE*>(user);
  if (X509_STORE_up_ref(store) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

class CurlTransport final : public Transport {
 public:
  static Result<std::shared_ptr<Transport>> New(const RestConfig& config) {
    GlobalInit();
    auto t = std::shared_ptr<CurlTransport>(new CurlTransport(config));
    if (Error err = t->Init(config)) {
      return Fail(err);
    }
    return std::shared_ptr<Transport>(std::move(t));
  }

  ~CurlTransport() override {
    for (Slot& slot : idle_) {
      Destroy(slot);
    }
    if (share_ != nullptr) {
      curl_share_cleanup(share_);
    }
    curl_slist_free_all(connect_list_);
    if (ca_store_ != nullptr) {
      X509_STORE_free(ca_store_);
    }
  }

  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) override {
    if (Error err = ctx.Err()) {
      return Fail(Describe(request, err.message()));
    }
    Result<Slot> slot = Acquire();
    if (!slot) {
      return Fail(slot.error());
    }
    Exchange ex;
    ex.easy = slot->easy;
    ex.request = &request;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_slist* headers = nullptr;
    Error invalid;
    CURLcode code = Configure(ctx, *slot, request, ex, errbuf.data(), headers, invalid);
    if (invalid) {
      curl_slist_free_all(headers);
      Release(*slot, true);
      return Fail(Describe(request, invalid.message()));
    }
    if (code == CURLE_OK) {
      code = Perform(ctx, *slot, ex);
    }
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &status);
    Release(*slot, code == CURLE_OK || ex.stopped_by_reader);

    if (ex.stopped_by_reader) {
      code = CURLE_OK;
    }
    if (code != CURLE_OK) {
      if (Error err = ctx.Err()) {
        return Fail(Describe(request, err.message()));
      }
      std::string reason;
      if (!ex.failure.empty()) {
        reason = ex.failure;
      } else if (code == CURLE_OUT_OF_MEMORY && !ex.head_done && errbuf[0] == '\0') {
        // curl refuses one header line longer than its own buffer this way.
        reason = "the response's header block is too large";
      } else {
        reason = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(code);
      }
      return Fail(Describe(request, reason));
    }
    ex.response.status = static_cast<int>(status);
    if (status == 401) {
      tokens_.Invalidate();
    }
    return std::move(ex.response);
  }

 private:
  explicit CurlTransport(const RestConfig& config)
      : config_(config), tokens_(config.bearer_token, config.bearer_token_file) {}

  // Only method and URL, with any user information of the URL redacted: headers may hold
  // credentials.
  static Error Describe(const HttpRequest& request, std::string_view reason) {
    return Error::Format("{} \"{}\": {}", request.method, RedactURL(request.url), reason);
  }

  Error Init(const RestConfig& config) {
    share_ = curl_share_init();
    if (share_ == nullptr) {
      return Error("cannot create a curl share handle");
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ShareLocks::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ShareLocks::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
    // Not the connection cache: libcurl does not support sharing connections between transfers
    // that run at once in several threads. Each pooled slot keeps its own connections instead.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    // Material given as files is read once here, so that a broken path fails at construction.
    auto load = [](const std::string& data, const std::string& file, const char* what,
                   std::string& out) -> Error {
      if (!data.empty()) {
        out = data;
        return {};
      }
      if (file.empty()) {
        return {};
      }
      Result<std::string> content = internal::ReadFile(file);
      if (!content) {
        return Wrap(content.error(), what);
      }
      out = *std::move(content);
      return {};
    };
    if (Error err = load(config.tls.ca_data, config.tls.ca_file, "CA", ca_)) {
      return err;
    }
    if (Error err = load(config.tls.cert_data, config.tls.cert_file, "client certificate", cert_)) {
      return err;
    }
    if (Error err = load(config.tls.key_data, config.tls.key_file, "client key", key_)) {
      return err;
    }
    if (!ca_.empty() && !config.tls.insecure && SslContextHookAvailable()) {
      ca_store_ = NewCertificateStore(ca_);
    }
    if (ca_.empty()) {
      // The usual platform convention for an alternative system trust store.
      if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        ca_file_ = file;
      }
    }
    if (!config.tls.server_name.empty()) {
      if (Error err = PlanServerName(config)) {
        return err;
      }
    }
    return {};
  }

  // Whether libcurl lets the caller shape its TLS contexts (it does over OpenSSL).
  static bool SslContextHookAvailable() {
    static const bool available = [] {
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      return info != nullptr && info->ssl_version != nullptr &&
             std::string_view(info->ssl_version).starts_with("OpenSSL/");
    }();
    return available;
  }

  // tls-server-name: the URL is rewritten to the certificate's name and curl is told to connect
  // to the real address, while the Host header keeps the real host.
  Error PlanServerName(const RestConfig& config) {
    // A server written without a scheme is reached over HTTPS, as the REST client does.
    const std::string address =
        config.host.find("://") == std::string::npos ? "https://" + config.host : config.host;
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
      curl_url_cleanup(u);
      return Error::Format("invalid server address {:?}", config.host);
    }
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    real_host_ = host != nullptr ? host : "";
    std::string port_text = port != nullptr ? port : "443";
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    connect_to_ =
        fmt::format("{}:{}:{}:{}", config.tls.server_name, port_text, real_host_, port_text);
    host_header_ = fmt::format("Host: {}:{}", real_host_, port_text);
    connect_list_ = curl_slist_append(nullptr, connect_to_.c_str());
    return {};
  }

  Result<Slot> Acquire() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Slot slot = idle_.back();
        idle_.pop_back();
        return slot;
      }
    }
    Slot slot;
    slot.easy = curl_easy_init();
    slot.multi = curl_multi_init();
    if (slot.easy == nullptr || slot.multi == nullptr) {
      Destroy(slot);
      return Fail(Error("cannot create a curl handle"));
    }
    // The connection cache is the share handle's, and each multi handle bounds its idle
    // connections when a transfer hands one back.
    if (config_.max_idle_connections > 0) {
      curl_multi_setopt(slot.multi, CURLMOPT_MAXCONNECTS,
                        static_cast<long>(config_.max_idle_connections));
    }
    return slot;
  }

  void Release(Slot slot, bool clean) {
    curl_multi_remove_handle(slot.multi, slot.easy);
    std::lock_guard lock(mu_);
    if (!clean || idle_.size() >= kMaxIdle) {
      Destroy(slot);
      return;
    }
    idle_.push_back(slot);
  }

  static void Destroy(Slot& slot) {
    if (slot.easy != nullptr) {
      curl_easy_cleanup(slot.easy);
    }
    if (slot.multi != nullptr) {
      curl_multi_cleanup(slot.multi);
    }
    slot = {};
  }

  CURLcode Configure(const Context& ctx, Slot& slot, HttpRequest& request, Exchange& ex,
                     char* errbuf, curl_slist*& headers, Error& invalid) {
    CURL* e = slot.easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_SHARE, share_);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    std::string url = request.url;
    if (!connect_to_.empty()) {
      url = RewriteHost(url);
    }
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(SetUpBound().count()));
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &ex);
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(left.count(), 1)));
    }
    // A collected response that stalls is given up; a stream may rightly stay silent, unless its
    // caller bounds it too.
    if (!request.on_body || request.stream_stall_window.count() > 0) {
      const std::chrono::seconds window =
          request.on_body ? request.stream_stall_window : kLowSpeedWindow;
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(window.count()));
    }
    if (config_.keep_alive.count() > 0) {
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(config_.keep_alive.count()));
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(config_.keep_alive.count()));
    }
    if (config_.idle_connection_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                       static_cast<long>(config_.idle_connection_timeout.count()));
    }
    // Redirects are followed as a browser would, at most 10 of them; curl sends credentials
    // (the Authorization header, basic authentication) only to the host of the original URL.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);

    if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    }

    for (const auto& [name, value] : request.headers) {
      if (Error err = CheckHeaderValue(name, value)) {
        invalid = err;
        return CURLE_OK;
      }
      headers = curl_slist_append(headers, fmt::format("{}: {}", name, value).c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    if (!host_header_.empty()) {
      headers = curl_slist_append(headers, host_header_.c_str());
    }
    std::string token = tokens_.Token();
    if (!token.empty() && CheckHeaderValue("Authorization", token)) {
      // The token itself is never repeated.
      invalid = Error("the bearer token holds a control character");
      return CURLE_OK;
    }
    // Over plain HTTP anyone on the path reads them: such requests go without credentials.
    const bool encrypted = !StartsWithNoCase(url, "http://");
    if (!encrypted && (!token.empty() || !config_.username.empty() || !config_.password.empty())) {
      WarnPlainHTTP();
    } else if (!token.empty()) {
      headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    } else if (!config_.username.empty() || !config_.password.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(e, CURLOPT_USERNAME, config_.username.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, config_.password.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    if (config_.tls.insecure) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    // A configured CA is the only one trusted: libcurl would also consult the system's
    // certificate directory, so a certificate any public CA issued would pass.
    if (ca_store_ != nullptr) {
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, ca_store_);
    } else if (!ca_.empty()) {
      curl_blob blob{ca_.data(), ca_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else if (!ca_file_.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (!cert_.empty()) {
      curl_blob cert{cert_.data(), cert_.size(), CURL_BLOB_NOCOPY};
      curl_blob key{key_.data(), key_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
      curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
    }
    if (connect_list_ != nullptr) {
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_list_);
    }
    if (config_.direct) {
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else if (!config_.proxy_url.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXY, config_.proxy_url.c_str());
    }

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    return CURLE_OK;
  }

  void WarnPlainHTTP() {
    std::call_once(warned_plain_http_, [] {
      Log().Info(
          "The server is reached over plain HTTP: its requests are sent without the configured "
          "credentials");
    });
  }

  std::string RewriteHost(const std::string& url) const {
    CURLU* u = curl_url();
    std::string out = url;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_HOST, config_.tls.server_name.c_str(), 0) == CURLUE_OK) {
      char* text = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
      }
      curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
  }

  // curl bounds the whole set-up of a connection with one figure; the split between connect and
  // handshake is watched in Perform.
  std::chrono::milliseconds SetUpBound() const {
    const auto bound = config_.connect_timeout + config_.tls_handshake_timeout;
    return bound > std::chrono::milliseconds::zero() ? bound : std::chrono::milliseconds(30000);
  }

  // Why setting up the connection has taken too long, or empty. Once curl is about to send the
  // request, the set-up is over; before, a socket with a peer has finished its TCP connect.
  std::string SetUpOverdue(Exchange& ex, Clock::time_point start) const {
    if (ex.connected || config_.connect_timeout <= std::chrono::milliseconds::zero()) {
      return {};
    }
    const auto now = Clock::now();
    if (!ex.tcp_connected) {
      for (int fd : ex.sockets) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
          ex.tcp_connected = now;
          break;
        }
      }
    }
    if (!ex.tcp_connected) {
      if (now - start > config_.connect_timeout) {
        return fmt::format("connect timeout after {} ms", config_.connect_timeout.count());
      }
      return {};
    }
    if (config_.tls_handshake_timeout > std::chrono::milliseconds::zero() &&
        now - *ex.tcp_connected > config_.tls_handshake_timeout) {
      return fmt::format("TLS handshake timeout after {} ms",
                         config_.tls_handshake_timeout.count());
    }
    return {};
  }

  // Drives the transfer on the slot's multi handle so that the Context ending wakes the wait at
  // once instead of at curl's next progress tick.
  CURLcode Perform(const Context& ctx, Slot& slot, Exchange& ex) const {
    CURLMcode mc = curl_multi_add_handle(slot.multi, slot.easy);
    if (mc != CURLM_OK) {
      return CURLE_FAILED_INIT;
    }
    CURLM* multi = slot.multi;
    Context::Callback wake = ctx.OnDone([multi] { curl_multi_wakeup(multi); });
    const auto start = Clock::now();
    // While a connection is set up, wake often enough to see its bounds pass.
    const bool watch = config_.connect_timeout > std::chrono::milliseconds::zero();
    int running = 1;
    while (true) {
      mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        return CURLE_FAILED_INIT;
      }
      if (running == 0) {
        break;
      }
      if (ctx.Done()) {
        return CURLE_ABORTED_BY_CALLBACK;
      }
      if (std::string overdue = SetUpOverdue(ex, start); !overdue.empty()) {
        ex.failure = std::move(overdue);
        return CURLE_OPERATION_TIMEDOUT;
      }
      const int wait_ms = watch && !ex.connected ? 50 : 1000;
      mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) {
        return CURLE_FAILED_INIT;
      }
    }
    int queued = 0;
    CURLcode result = CURLE_OK;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) {
        result = msg->data.result;
      }
    }
    return result;
  }

  static constexpr size_t kMaxIdle = 64;

  const RestConfig config_;
  TokenSource tokens_;
  ShareLocks locks_;
  CURLSH* share_ = nullptr;         // written once in Init
  std::string ca_;                  // PEM material, written once in Init
  X509_STORE* ca_store_ = nullptr;  // the authorities of ca_, written once in Init
  std::string ca_file_;
  std::string cert_;
  std::string key_;
  std::string real_host_;
  std::string connect_to_;
  std::string host_header_;
  curl_slist* connect_list_ = nullptr;  // written once in Init
  std::once_flag warned_plain_http_;
  std::mutex mu_;
  std::vector<Slot> idle_;  // guarded by mu_
};

}  // namespace

std::string_view HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return {};
}

Result<std::shared_ptr<Transport>> NewTransport(const RestConfig& config) {
  // Clients of the same server and credentials share one transport, and so one pool of
  // connections: a process that builds several clients from one configuration opens one TLS
  // connection instead of one for each. The key holds credentials; it never leaves this map.
  const std::string key = fmt::format(
      "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", config.host,
      config.bearer_token, config.bearer_token_file, config.username, config.password,
      config.tls.insecure, config.tls.server_name, config.tls.ca_file, config.tls.ca_data,
      config.tls.cert_file, config.tls.cert_data, config.tls.key_file, config.tls.key_data,
      config.proxy_url, config.direct, config.connect_timeout.count(),
      config.tls_handshake_timeout.count(), config.keep_alive.count(), config.max_idle_connections,
      config.idle_connection_timeout.count());
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<Transport>> shared;
  std::lock_guard lock(mu);
  std::erase_if(shared, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = shared.find(key); it != shared.end()) {
    if (std::shared_ptr<Transport> transport = it->second.lock()) {
      return transport;
    }
  }
  Result<std::shared_ptr<Transport>> transport = CurlTransport::New(config);
  if (transport) {
    shared[key] = *transport;
  }
  return transport;
}

Result<std::shared_ptr<Transport>> TransportFor(const RestConfig& config) {
  Result<std::shared_ptr<Transport>> transport = NewTransport(config);
  if (!transport) {
    return transport;
  }
  std::shared_ptr<Transport> t = *std::move(transport);
  for (const TransportWrapper& wrap : config.wrap_transport) {
    if (wrap) {
      t = wrap(std::move(t));
    }
  }
  return t;
}

}  // namespace velmora::platform::kube
