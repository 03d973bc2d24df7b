#include "pkg/tls/keys.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace velmora::pkg::tls {
namespace {

Owned<BIO> MemoryBIO(std::string_view bytes) {
  return Owned<BIO>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// One PEM block read from the BIO; false at the end of the text.
struct PEMBlock {
  std::string label;
  std::string der;
};
bool ReadPEMBlock(BIO* bio, PEMBlock& out) {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return false;
  }
  out.label = name;
  out.der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return true;
}

Owned<EVP_PKEY> ParsePKCS8(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Owned<PKCS8_PRIV_KEY_INFO> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) {
    return nullptr;
  }
  return Owned<EVP_PKEY>(EVP_PKCS82PKEY(info.get()));
}

// SEC 1 (type EVP_PKEY_EC) or PKCS #1 (type EVP_PKEY_RSA).
Owned<EVP_PKEY> ParseTypeSpecific(int type, const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return Owned<EVP_PKEY>(d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

const std::map<std::string, KeyAlgorithm, std::less<>>& keyAlgorithmTable() {
  static const std::map<std::string, KeyAlgorithm, std::less<>> table{
      {"RSA", std::string(kRSA)},
      {"", std::string(kRSA)},
      {"ECDSA", std::string(kECDSA)},
      {"ED25519", std::string(kEd25519)},
  };
  return table;
}

Result<PrivateKey> generatePrivateKey(std::string_view algorithm) {
  Owned<EVP_PKEY> key;
  if (algorithm == kRSA || algorithm.empty()) {
    key.reset(EVP_RSA_gen(2048));
  } else if (algorithm == kECDSA) {
    key.reset(EVP_EC_gen("P-256"));
  } else if (algorithm == kEd25519) {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  } else {
    return Fail(Error::Format("unsupported key algorithm: {}", algorithm));
  }
  if (!key) {
    return Fail(OpenSSLError("key generation failed"));
  }
  return PrivateKey(std::move(key));
}

Result<PublicKey> getPublicKey(const PrivateKey& key) {
  const Error not_signer("private key does not implement crypto.Signer");
  if (!key) {
    return Fail(not_signer);
  }
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key.get(), &der);
  if (len <= 0) {
    ERR_clear_error();
    return Fail(not_signer);
  }
  const unsigned char* p = der;
  Owned<EVP_PKEY> pub(d2i_PUBKEY(nullptr, &p, len));
  OPENSSL_free(der);
  if (!pub) {
    ERR_clear_error();
    return Fail(not_signer);
  }
  return PublicKey(std::move(pub));
}

KeyAlgorithm AlgorithmOf(const PrivateKey& key) {
  if (!key) {
    return "";
  }
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
      return std::string(kRSA);
    case EVP_PKEY_EC:
      return std::string(kECDSA);
    case EVP_PKEY_ED25519:
      return std::string(kEd25519);
    default:
      return "";
  }
}

Result<std::string> privateKeyToPem(const PrivateKey& key) {
  if (!key) {
    return Fail(Error("no private key"));
  }
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpenSSLError("encoding the private key"));
  }
  std::string pem = BIOContents(bio.get());
  // The BIO's buffer held the key in the clear.
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  OPENSSL_cleanse(data, static_cast<size_t>(len));
  return pem;
}

std::string certificateToPem(const std::vector<Certificate>& certs) {
  std::string out;
  out.reserve(2048 * certs.size());
  for (const Certificate& cert : certs) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio(bio.get(), "CERTIFICATE", "",
                              reinterpret_cast<const unsigned char*>(cert.Raw().data()),
                              static_cast<long>(cert.Raw().size())) <= 0) {
      ERR_clear_error();
      continue;
    }
    out += BIOContents(bio.get());
  }
  return out;
}

Result<PrivateKey> pemToPrivateKey(std::string_view pem) {
  Owned<BIO> bio = MemoryBIO(pem);
  PEMBlock block;
  if (!bio || !ReadPEMBlock(bio.get(), block)) {
    return Fail(Error("failed to decode PEM block"));
  }
  Owned<EVP_PKEY> key = ParsePKCS8(block.der);
  if (!key) {
    key = ParseTypeSpecific(EVP_PKEY_EC, block.der);
  }
  if (!key) {
    key = ParseTypeSpecific(EVP_PKEY_RSA, block.der);
  }
  OPENSSL_cleanse(block.der.data(), block.der.size());
  ERR_clear_error();
  if (!key) {
    return Fail(Error("failed to parse private key: unsupported format"));
  }
  return PrivateKey(std::move(key));
}

std::vector<Certificate> pemToCertificates(std::string_view pem) {
  std::vector<Certificate> out;
  Owned<BIO> bio = MemoryBIO(pem);
  PEMBlock block;
  while (bio && ReadPEMBlock(bio.get(), block)) {
    Result<Certificate> cert = Certificate::ParseDER(block.der);
    if (cert) {
      out.push_back(std::move(*cert));
    }
    OPENSSL_cleanse(block.der.data(), block.der.size());
  }
  return out;
}

}  // namespace velmora::pkg::tls
