#pragma once

#include <memory>
#include <string>
#include <vector>

// OpenSSL's certificate type, without its headers.
struct x509_st;

namespace velmora::platform::kube::internal {

// The certificates of a PEM text, in text order.
class PEMCertificates {
 public:
  ~PEMCertificates();
  PEMCertificates(const PEMCertificates&) = delete;
  PEMCertificates& operator=(const PEMCertificates&) = delete;

  // Owned by this object: a store that keeps one takes a reference of its own.
  const std::vector<x509_st*>& certificates() const { return certificates_; }
  // Whether every PEM block of the text is a certificate: then these are all the authorities a
  // reader of every kind of block (a certificate store's) would find in it.
  bool only_certificates() const { return only_certificates_; }

 private:
  friend std::shared_ptr<const PEMCertificates> ParsePEMCertificates(const std::string& pem);
  PEMCertificates() = default;

  std::vector<x509_st*> certificates_;
  bool only_certificates_ = false;
};

// The certificates of a text that holds at least one, with no broken certificate block; null
// otherwise. The kubeconfig's check and the transport's certificate store read the same
// authority, and parsing a certificate is costly (its key is decoded too): a text parsed once is
// kept for the process (the last few texts, only those that parsed).
std::shared_ptr<const PEMCertificates> ParsePEMCertificates(const std::string& pem);

}  // namespace velmora::platform::kube::internal
