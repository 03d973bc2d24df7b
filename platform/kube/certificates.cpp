/*
 * Parses PEM text into shared, read-only certificate lists and memoizes them by the whole text.
 * The mutex is held for the lookup and again for the insert, but not while parsing, so slow parses
 * do not block each other. Callers hold shared pointers, so clearing the memo leaves lists in use
 * intact.
 */
#include "platform/kube/certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <string_view>

namespace velmora::platform::kube::internal {

namespace {

constexpr size_t kMaxTexts = 8;

struct Memo {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const PEMCertificates>> parsed;  // guarded by mu
};

// Never destroyed, so calls during process exit still find it.
Memo& TheMemo() {
  static auto* memo = new Memo();
  return *memo;
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

PEMCertificates::~PEMCertificates() {
  for (X509* cert : certificates_) {
    X509_free(cert);
  }
}

std::shared_ptr<const PEMCertificates> ParsePEMCertificates(const std::string& pem) {
  Memo& memo = TheMemo();
  {
    std::lock_guard lock(memo.mu);
    if (auto it = memo.parsed.find(pem); it != memo.parsed.end()) {
      return it->second;
    }
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) {
    return nullptr;
  }
  std::shared_ptr<PEMCertificates> parsed(new PEMCertificates());
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    parsed->certificates_.push_back(cert);
  }
  // The loop ends at the end of the text (a "no start line" error) or at a broken block; blocks
  // of other kinds are passed over.
  const unsigned long err = ERR_peek_last_error();
  const bool at_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  // Otherwise the expected end-of-text error would stay queued for this thread's next OpenSSL
  // call.
  ERR_clear_error();
  BIO_free(bio);
  if (parsed->certificates_.empty() || !at_end) {
    return nullptr;
  }
  // A certificate plus a key has two BEGIN lines but one parsed certificate, which gives false.
  parsed->only_certificates_ =
      Count(pem, "-----BEGIN ") == parsed->certificates_.size() &&
      Count(pem, "-----BEGIN CERTIFICATE-----") == parsed->certificates_.size();
  std::lock_guard lock(memo.mu);
  if (memo.parsed.size() >= kMaxTexts) {
    memo.parsed.clear();
  }
  // If another thread stored this text meanwhile, its entry stays and this caller keeps its own
  // equal list.
  memo.parsed.emplace(pem, parsed);
  return parsed;
}

}  // namespace velmora::platform::kube::internal
