// PEM certificates and keys come from the secrets the engine keeps its serving certificate in and
// from configuration. What reads must write and read again to the same certificates and key.
// Input: the PEM text, then after a NUL an address for the host/port splitter.
#include <cstdint>
#include <cstdlib>

#include "fuzz/input.h"
#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"

namespace tls = velmora::pkg::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  auto pem = in.Text();
  auto address = in.Text();
  (void)tls::SplitHostPort(address);

  auto certs = tls::pemToCertificates(pem);
  if (!certs.empty()) {
    auto again = tls::pemToCertificates(tls::certificateToPem(certs));
    if (again.size() != certs.size()) {
      std::abort();
    }
    for (size_t i = 0; i < certs.size(); ++i) {
      if (again[i].Raw() != certs[i].Raw()) {
        std::abort();
      }
      (void)certs[i].NotBefore();
      (void)certs[i].NotAfter();
    }
    (void)tls::validateCert(certs.front().NotBefore(), &certs.front(), certs);
  }

  auto key = tls::pemToPrivateKey(pem);
  if (!key) {
    return 0;
  }
  (void)tls::AlgorithmOf(*key);
  auto pub = tls::getPublicKey(*key);
  auto written = tls::privateKeyToPem(*key);
  if (!written) {
    return 0;
  }
  auto reread = tls::pemToPrivateKey(*written);
  if (!reread) {
    std::abort();
  }
  if (pub) {
    auto pubAgain = tls::getPublicKey(*reread);
    if (!pubAgain || !pub->Equal(*pubAgain)) {
      std::abort();
    }
  }
  return 0;
}
