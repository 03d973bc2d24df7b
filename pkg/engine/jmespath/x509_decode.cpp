#include <arpa/inet.h>
#include <fmt/core.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/clients/views.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/url.h"
#include "pkg/tls/openssl.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;
using tls::Owned;

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};

void FreeGeneralNames(GENERAL_NAMES* p) { GENERAL_NAMES_free(p); }
void FreeEKU(EXTENDED_KEY_USAGE* p) { EXTENDED_KEY_USAGE_free(p); }
void FreeBC(BASIC_CONSTRAINTS* p) { BASIC_CONSTRAINTS_free(p); }
void FreeOctets(ASN1_OCTET_STRING* p) { ASN1_OCTET_STRING_free(p); }
void FreeAKI(AUTHORITY_KEYID* p) { AUTHORITY_KEYID_free(p); }
void FreeAIA(AUTHORITY_INFO_ACCESS* p) { AUTHORITY_INFO_ACCESS_free(p); }
void FreeCRLDP(CRL_DIST_POINTS* p) { CRL_DIST_POINTS_free(p); }
void FreePolicies(CERTIFICATEPOLICIES* p) { CERTIFICATEPOLICIES_free(p); }
void FreeNC(NAME_CONSTRAINTS* p) { NAME_CONSTRAINTS_free(p); }
void FreeInteger(ASN1_INTEGER* p) { ASN1_INTEGER_free(p); }
void FreePC(POLICY_CONSTRAINTS* p) { POLICY_CONSTRAINTS_free(p); }
void FreeMappings(POLICY_MAPPINGS* p) { sk_POLICY_MAPPING_pop_free(p, POLICY_MAPPING_free); }
void FreeReq(X509_REQ* p) { X509_REQ_free(p); }
void FreeExts(STACK_OF(X509_EXTENSION) * p) { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }

template <class T, void (*Free)(T*)>
using Ptr = std::unique_ptr<T, Freer<T, Free>>;

std::string Base64(const unsigned char* data, size_t size) {
  return clients::Base64Encode(std::string_view(reinterpret_cast<const char*>(data), size));
}

// One DER element: the whole encoding and its contents.
struct DerElement {
  unsigned char tag = 0;
  std::string_view all;
  std::string_view content;
};

// Reads the element at the front of s: a low tag number and a definite length in its shortest
// form, as DER has them.
std::optional<DerElement> ReadElement(std::string_view& s) {
  if (s.size() < 2 || (static_cast<unsigned char>(s[0]) & 0x1f) == 0x1f) {
    return std::nullopt;
  }
  DerElement e;
  e.tag = static_cast<unsigned char>(s[0]);
  size_t length = static_cast<unsigned char>(s[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t n = length & 0x7f;  // 0: an indefinite length
    if (n == 0 || n > 4 || s.size() < 2 + n || s[2] == 0) {
      return std::nullopt;
    }
    length = 0;
    for (size_t i = 0; i < n; ++i) {
      length = length << 8 | static_cast<unsigned char>(s[2 + i]);
    }
    if (length < 0x80) {
      return std::nullopt;
    }
    header += n;
  }
  if (s.size() - header < length) {
    return std::nullopt;
  }
  e.all = s.substr(0, header + length);
  e.content = s.substr(header, length);
  s.remove_prefix(header + length);
  return e;
}

// Whether every constructed element inside s is in DER form, down to a bounded depth.
bool IsDER(std::string_view s, int depth = 0) {
  if (depth > 32) {
    return false;
  }
  while (!s.empty()) {
    auto e = ReadElement(s);
    if (!e) {
      return false;
    }
    if ((e->tag & 0x20) != 0 && !IsDER(e->content, depth + 1)) {
      return false;
    }
  }
  return true;
}

// The DER bytes of a certificate's or request's signed part and of the elements in it, exactly as
// read.
struct RawParts {
  std::string_view tbs, issuer, subject, spki;
};

std::optional<RawParts> SplitRaw(std::string_view der, bool request) {
  auto outer = ReadElement(der);
  if (!outer) {
    return std::nullopt;
  }
  std::string_view body = outer->content;
  auto tbs = ReadElement(body);
  if (!tbs) {
    return std::nullopt;
  }
  RawParts raw;
  raw.tbs = tbs->all;
  std::vector<std::string_view> fields;
  for (std::string_view rest = tbs->content; !rest.empty() && fields.size() < 7;) {
    auto e = ReadElement(rest);
    if (!e) {
      return std::nullopt;
    }
    fields.push_back(e->all);
  }
  if (request) {  // version, subject, subject public key info
    if (fields.size() < 3) {
      return std::nullopt;
    }
    raw.subject = fields[1];
    raw.spki = fields[2];
    return raw;
  }
  // [0] version (optional), serial, signature algorithm, issuer, validity, subject, key info.
  const size_t at = !fields.empty() && static_cast<unsigned char>(fields[0][0]) == 0xa0 ? 1 : 0;
  if (fields.size() < at + 6) {
    return std::nullopt;
  }
  raw.issuer = fields[at + 2];
  raw.subject = fields[at + 4];
  raw.spki = fields[at + 5];
  return raw;
}

Value RawBase64(std::string_view bytes) { return Value(clients::Base64Encode(bytes)); }

std::string DottedOID(const ASN1_OBJECT* obj) {
  char buf[256];
  const int n = OBJ_obj2txt(buf, sizeof(buf), obj, 1);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof(buf) - 1)) : "";
}

Value OIDArray(const ASN1_OBJECT* obj) {
  jp::Array parts;
  const std::string dotted = DottedOID(obj);
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) {
      dot = dotted.size();
    }
    parts.emplace_back(std::strtod(dotted.substr(start, dot - start).c_str(), nullptr));
    start = dot + 1;
  }
  return Value(std::move(parts));
}

// Bytes as text, each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = n > 0 && i + n <= bytes.size();
    uint32_t cp = n > 1 ? c & (0x7f >> n) : c;
    for (size_t k = 1; valid && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      valid = (cc & 0xc0) == 0x80;
      cp = cp << 6 | (cc & 0x3f);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) {
      valid = false;
    }
    if (!valid) {
      out += "\uFFFD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string Text(const ASN1_STRING* s) {
  if (ASN1_STRING_type(s) == V_ASN1_T61STRING) {
    // The bytes as they are: T61 has no mapping to Unicode that readers agree on.
    return ValidUTF8(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      static_cast<size_t>(ASN1_STRING_length(s))));
  }
  unsigned char* out = nullptr;
  const int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0) {
    return "";
  }
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return text;
}

Value TextList(const std::vector<std::string>& items) {
  if (items.empty()) {
    return Value();
  }
  jp::Array out;
  for (const std::string& s : items) {
    out.emplace_back(s);
  }
  return Value(std::move(out));
}

Value NameObject(const X509_NAME* name) {
  std::vector<std::string> country, org, unit, locality, province, street, postal;
  std::string serial, common;
  jp::Array names;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
    const std::string value = Text(X509_NAME_ENTRY_get_data(entry));
    jp::ObjectBuilder attribute;
    attribute.Set("Type", OIDArray(type));
    attribute.Set("Value", Value(value));
    names.push_back(std::move(attribute).Build());
    switch (OBJ_obj2nid(type)) {
      case NID_countryName:
        country.push_back(value);
        break;
      case NID_organizationName:
        org.push_back(value);
        break;
      case NID_organizationalUnitName:
        unit.push_back(value);
        break;
      case NID_localityName:
        locality.push_back(value);
        break;
      case NID_stateOrProvinceName:
        province.push_back(value);
        break;
      case NID_streetAddress:
        street.push_back(value);
        break;
      case NID_postalCode:
        postal.push_back(value);
        break;
      case NID_serialNumber:
        serial = value;
        break;
      case NID_commonName:
        common = value;
        break;
      default:
        break;
    }
  }
  jp::ObjectBuilder b;
  b.Set("Country", TextList(country));
  b.Set("Organization", TextList(org));
  b.Set("OrganizationalUnit", TextList(unit));
  b.Set("Locality", TextList(locality));
  b.Set("Province", TextList(province));
  b.Set("StreetAddress", TextList(street));
  b.Set("PostalCode", TextList(postal));
  b.Set("SerialNumber", Value(serial));
  b.Set("CommonName", Value(common));
  b.Set("Names", names.empty() ? Value() : Value(std::move(names)));
  b.Set("ExtraNames", Value());
  return std::move(b).Build();
}

Value Time(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    return Value("0001-01-01T00:00:00Z");
  }
  return Value(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}

void FreePSS(RSA_PSS_PARAMS* p) { RSA_PSS_PARAMS_free(p); }
void FreeAlgor(X509_ALGOR* p) { X509_ALGOR_free(p); }

// A parameter that is absent or NULL.
bool NoParameter(const X509_ALGOR* alg) {
  int type = 0;
  X509_ALGOR_get0(nullptr, &type, nullptr, alg);
  return type == V_ASN1_UNDEF || type == V_ASN1_NULL;
}

long IntegerOr(const ASN1_INTEGER* n, long absent) {
  return n == nullptr ? absent : ASN1_INTEGER_get(n);
}

// RSASSA-PSS counts as one of the three known algorithms only with the mask generation hash equal
// to the message hash, the salt as long as the hash and the usual trailer; anything else is
// unknown (0).
double PSSAlgorithm(const X509_ALGOR* alg) {
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, alg);
  if (type != V_ASN1_SEQUENCE) {
    return 0;
  }
  const auto* seq = static_cast<const ASN1_STRING*>(value);
  const unsigned char* p = ASN1_STRING_get0_data(seq);
  Ptr<RSA_PSS_PARAMS, FreePSS> pss(d2i_RSA_PSS_PARAMS(nullptr, &p, ASN1_STRING_length(seq)));
  if (!pss || pss->hashAlgorithm == nullptr || pss->maskGenAlgorithm == nullptr ||
      !NoParameter(pss->hashAlgorithm) ||
      OBJ_obj2nid(pss->maskGenAlgorithm->algorithm) != NID_mgf1 ||
      IntegerOr(pss->trailerField, 1) != 1) {
    return 0;
  }
  int mgf_type = 0;
  const void* mgf_value = nullptr;
  X509_ALGOR_get0(nullptr, &mgf_type, &mgf_value, pss->maskGenAlgorithm);
  if (mgf_type != V_ASN1_SEQUENCE) {
    return 0;
  }
  const auto* mgf_seq = static_cast<const ASN1_STRING*>(mgf_value);
  const unsigned char* q = ASN1_STRING_get0_data(mgf_seq);
  Ptr<X509_ALGOR, FreeAlgor> mgf_hash(d2i_X509_ALGOR(nullptr, &q, ASN1_STRING_length(mgf_seq)));
  const int hash = OBJ_obj2nid(pss->hashAlgorithm->algorithm);
  if (!mgf_hash || OBJ_obj2nid(mgf_hash->algorithm) != hash || !NoParameter(mgf_hash.get())) {
    return 0;
  }
  const long salt = IntegerOr(pss->saltLength, 20);
  if (hash == NID_sha256 && salt == 32) {
    return 13;
  }
  if (hash == NID_sha384 && salt == 48) {
    return 14;
  }
  if (hash == NID_sha512 && salt == 64) {
    return 15;
  }
  return 0;
}

double SignatureAlgorithm(const X509_ALGOR* alg) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  const int sig_nid = OBJ_obj2nid(oid);
  switch (sig_nid) {
    case NID_md5WithRSAEncryption:
      return 2;
    case NID_sha1WithRSAEncryption:
      return 3;
    case NID_sha256WithRSAEncryption:
      return 4;
    case NID_sha384WithRSAEncryption:
      return 5;
    case NID_sha512WithRSAEncryption:
      return 6;
    case NID_dsaWithSHA1:
      return 7;
    case NID_dsa_with_SHA256:
      return 8;
    case NID_ecdsa_with_SHA1:
      return 9;
    case NID_ecdsa_with_SHA256:
      return 10;
    case NID_ecdsa_with_SHA384:
      return 11;
    case NID_ecdsa_with_SHA512:
      return 12;
    case NID_rsassaPss:
      return PSSAlgorithm(alg);
    case NID_ED25519:
      return 16;
    default:
      return 0;
  }
}

std::string IPText(const ASN1_OCTET_STRING* ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ip->length == 4) {
    inet_ntop(AF_INET, ip->data, buf, sizeof(buf));
  } else if (ip->length == 16) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip->data, kMapped, sizeof(kMapped)) == 0) {
      inet_ntop(AF_INET, ip->data + 12, buf, sizeof(buf));  // an IPv4 address in IPv6 form
    } else {
      inet_ntop(AF_INET6, ip->data, buf, sizeof(buf));
    }
  }
  return buf;
}

Value URLObject(const std::string& text) {
  auto u = ParseURL(text);
  if (!u) {
    return Value();
  }
  jp::ObjectBuilder b;
  b.Set("Scheme", Value(u->Scheme));
  b.Set("Opaque", Value(u->Opaque));
  b.Set("User", u->HasUser ? Value(jp::Object{}) : Value());
  b.Set("Host", Value(u->Host));
  b.Set("Path", Value(u->Path));
  b.Set("RawPath", Value(u->RawPath));
  b.Set("OmitHost", Value(u->OmitHost));
  b.Set("ForceQuery", Value(u->ForceQuery));
  b.Set("RawQuery", Value(u->RawQuery));
  b.Set("Fragment", Value(u->Fragment));
  b.Set("RawFragment", Value(u->RawFragment));
  return std::move(b).Build();
}

bool IsIA5(const ASN1_STRING* s) {
  const unsigned char* data = ASN1_STRING_get0_data(s);
  return std::all_of(data, data + ASN1_STRING_length(s), [](unsigned char c) { return c < 0x80; });
}

// A host name of non-empty labels of printable ASCII, without a trailing dot.
bool ValidDomain(std::string_view host) {
  if (host.empty() || host.back() == '.') {
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() ||
        !std::all_of(label.begin(), label.end(), [](char c) { return c >= 33 && c <= 126; })) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

// The subject alternative names, in the four lists a certificate shows them in.
struct AltNames {
  std::vector<std::string> dns, email, ip, uri;

  // Names that break the rules of their form make the certificate malformed.
  Error Add(const GENERAL_NAMES* names) {
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
      if (n->type == GEN_DNS) {
        if (!IsIA5(n->d.dNSName)) {
          return Error("x509: SAN dNSName is malformed");
        }
        dns.push_back(Text(n->d.dNSName));
      } else if (n->type == GEN_EMAIL) {
        if (!IsIA5(n->d.rfc822Name)) {
          return Error("x509: SAN rfc822Name is malformed");
        }
        email.push_back(Text(n->d.rfc822Name));
      } else if (n->type == GEN_IPADD) {
        const int length = n->d.iPAddress->length;
        if (length != 4 && length != 16) {
          return Error(fmt::format("x509: cannot parse IP address of length {}", length));
        }
        ip.push_back(IPText(n->d.iPAddress));
      } else if (n->type == GEN_URI) {
        if (!IsIA5(n->d.uniformResourceIdentifier)) {
          return Error("x509: SAN uniformResourceIdentifier is malformed");
        }
        std::string text = Text(n->d.uniformResourceIdentifier);
        auto u = ParseURL(text);
        if (!u) {
          return Error(fmt::format("x509: cannot parse URI {}: {}", jp::QuoteString(text),
                                   u.error().message()));
        }
        if (!u->Host.empty() && !ValidDomain(u->Host)) {
          return Error(
              fmt::format("x509: cannot parse URI {}: invalid domain", jp::QuoteString(text)));
        }
        uri.push_back(std::move(text));
      }
    }
    return Error();
  }

  bool empty() const { return dns.empty() && email.empty() && ip.empty() && uri.empty(); }

  void SetOn(jp::ObjectBuilder& b) const {
    b.Set("DNSNames", TextList(dns));
    b.Set("EmailAddresses", TextList(email));
    b.Set("IPAddresses", TextList(ip));
    if (uri.empty()) {
      b.Set("URIs", Value());
    } else {
      jp::Array urls;
      for (const std::string& u : uri) {
        urls.push_back(URLObject(u));
      }
      b.Set("URIs", Value(std::move(urls)));
    }
  }
};

Value Extensions(const STACK_OF(X509_EXTENSION) * exts) {
  if (exts == nullptr || sk_X509_EXTENSION_num(exts) == 0) {
    return Value();
  }
  jp::Array out;
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    jp::ObjectBuilder b;
    b.Set("Id", OIDArray(X509_EXTENSION_get_object(ext)));
    b.Set("Critical", Value(X509_EXTENSION_get_critical(ext) > 0));
    b.Set("Value", Value(Base64(data->data, static_cast<size_t>(data->length))));
    out.push_back(std::move(b).Build());
  }
  return Value(std::move(out));
}

// The RSA key read from the subject public key info, as {"N": decimal text, "E": number}.
Result<Value> RSAPublicKey(X509_PUBKEY* spki) {
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(spki, &der);
  if (n <= 0) {
    return Fail(Error("failed to parse subject public key info"));
  }
  const unsigned char* p = der;
  Owned<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, n));
  OPENSSL_free(der);
  BIGNUM* modulus = nullptr;
  BIGNUM* exponent = nullptr;
  if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &modulus) != 1 ||
      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
    BN_free(modulus);
    ERR_clear_error();
    return Fail(Error("failed to parse subject public key info"));
  }
  Owned<BIGNUM> n_owned(modulus);
  Owned<BIGNUM> e_owned(exponent);
  char* decimal = BN_bn2dec(modulus);
  jp::ObjectBuilder b;
  b.Set("N", Value(std::string(decimal)));
  b.Set("E", Value(static_cast<double>(BN_get_word(exponent))));
  OPENSSL_free(decimal);
  return std::move(b).Build();
}

bool IsRSA(X509_PUBKEY* spki) {
  ASN1_OBJECT* alg = nullptr;
  X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, spki);
  return OBJ_obj2nid(alg) == NID_rsaEncryption;
}

// The number an optional policy integer holds: 0, and not flagged as zero, when absent.
double PolicyNumber(const ASN1_INTEGER* n, bool& zero) {
  if (n == nullptr) {
    zero = false;
    return 0;
  }
  const long v = ASN1_INTEGER_get(n);
  zero = v == 0;
  return static_cast<double>(v);
}

double ExtKeyUsageBit(const std::string& oid) {
  static const std::pair<std::string_view, int> kUsages[] = {
      {"2.5.29.37.0", 0},
      {"1.3.6.1.5.5.7.3.1", 1},
      {"1.3.6.1.5.5.7.3.2", 2},
      {"1.3.6.1.5.5.7.3.3", 3},
      {"1.3.6.1.5.5.7.3.4", 4},
      {"1.3.6.1.5.5.7.3.5", 5},
      {"1.3.6.1.5.5.7.3.6", 6},
      {"1.3.6.1.5.5.7.3.7", 7},
      {"1.3.6.1.5.5.7.3.8", 8},
      {"1.3.6.1.5.5.7.3.9", 9},
      {"1.3.6.1.4.1.311.10.3.3", 10},
      {"2.16.840.1.113730.4.1", 11},
      {"1.3.6.1.4.1.311.2.1.22", 12},
      {"1.3.6.1.4.1.311.61.1.1", 13},
  };
  for (const auto& [known, bit] : kUsages) {
    if (oid == known) {
      return bit;
    }
  }
  return -1;
}

// Returns whether the constraints hold a name form this reader does not interpret.
bool NameConstraints(X509* cert, jp::ObjectBuilder& b) {
  int critical = 0;
  Ptr<NAME_CONSTRAINTS, FreeNC> nc(static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_name_constraints, &critical, nullptr)));
  struct Lists {
    std::vector<std::string> dns, email, uri;
    jp::Array ip;
  } permitted, excluded;
  bool unhandled = false;
  const auto read = [&unhandled](STACK_OF(GENERAL_SUBTREE) * subtrees, Lists & lists) {
    for (int i = 0; subtrees != nullptr && i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_SUBTREE_value(subtrees, i)->base;
      if (n->type == GEN_DNS) {
        lists.dns.push_back(Text(n->d.dNSName));
      } else if (n->type == GEN_EMAIL) {
        lists.email.push_back(Text(n->d.rfc822Name));
      } else if (n->type == GEN_URI) {
        lists.uri.push_back(Text(n->d.uniformResourceIdentifier));
      } else if (n->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* bytes = n->d.iPAddress;
        const int half = bytes->length / 2;
        ASN1_OCTET_STRING address{};
        address.length = half;
        address.data = bytes->data;
        jp::ObjectBuilder range;
        range.Set("IP", Value(IPText(&address)));
        range.Set("Mask", Value(Base64(bytes->data + half, static_cast<size_t>(half))));
        lists.ip.push_back(std::move(range).Build());
      } else {
        unhandled = true;
      }
    }
  };
  if (nc) {
    read(nc->permittedSubtrees, permitted);
    read(nc->excludedSubtrees, excluded);
  }
  const auto ranges = [](jp::Array& ip) { return ip.empty() ? Value() : Value(std::move(ip)); };
  b.Set("PermittedDNSDomainsCritical", Value(nc != nullptr && critical > 0));
  b.Set("PermittedDNSDomains", TextList(permitted.dns));
  b.Set("ExcludedDNSDomains", TextList(excluded.dns));
  b.Set("PermittedIPRanges", ranges(permitted.ip));
  b.Set("ExcludedIPRanges", ranges(excluded.ip));
  b.Set("PermittedEmailAddresses", TextList(permitted.email));
  b.Set("ExcludedEmailAddresses", TextList(excluded.email));
  b.Set("PermittedURIDomains", TextList(permitted.uri));
  b.Set("ExcludedURIDomains", TextList(excluded.uri));
  return unhandled;
}

// Critical extensions this reader does not interpret, also those of a known kind whose content it
// could not use (`unused`).
Value UnhandledCritical(X509* cert, const std::vector<int>& unused) {
  static const int kHandled[] = {NID_key_usage,
                                 NID_basic_constraints,
                                 NID_subject_alt_name,
                                 NID_name_constraints,
                                 NID_crl_distribution_points,
                                 NID_authority_key_identifier,
                                 NID_subject_key_identifier,
                                 NID_certificate_policies,
                                 NID_ext_key_usage,
                                 NID_info_access,
                                 NID_policy_mappings,
                                 NID_policy_constraints,
                                 NID_inhibit_any_policy};
  jp::Array out;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
    const bool handled =
        std::find(std::begin(kHandled), std::end(kHandled), nid) != std::end(kHandled) &&
        std::find(unused.begin(), unused.end(), nid) == unused.end();
    if (X509_EXTENSION_get_critical(ext) > 0 && !handled) {
      out.push_back(OIDArray(X509_EXTENSION_get_object(ext)));
    }
  }
  return out.empty() ? Value() : Value(std::move(out));
}

// A validity time as DER writes it: seconds included (UTCTime may also end at the minutes), no
// fraction, and "Z" or a non-zero offset.
bool WellFormedTime(const ASN1_TIME* t) {
  const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                              static_cast<size_t>(ASN1_STRING_length(t)));
  const size_t digits = text.find_first_not_of("0123456789");
  const bool generalized = ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME;
  if (digits == std::string_view::npos ||
      (generalized ? digits != 14 : digits != 12 && digits != 10)) {
    return false;
  }
  const std::string_view zone = text.substr(digits);
  if (zone == "Z") {
    return true;
  }
  return zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
         zone.substr(1).find_first_not_of("0123456789") == std::string_view::npos &&
         zone.substr(1) != "0000";
}

Result<Value> DecodeCertificate(const std::string& der) {
  if (!IsDER(der)) {
    return Fail(Error("x509: malformed certificate"));
  }
  auto parsed = tls::Certificate::ParseDER(der);
  if (!parsed) {
    return Fail(parsed.error());
  }
  const auto raw = SplitRaw(der, false);
  if (!raw) {
    return Fail(Error("x509: malformed certificate"));
  }
  X509* cert = parsed->get();
  for (const ASN1_TIME* t : {X509_get0_notBefore(cert), X509_get0_notAfter(cert)}) {
    if (!WellFormedTime(t)) {
      return Fail(Error(ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME
                            ? "x509: malformed GeneralizedTime"
                            : "x509: malformed UTCTime"));
    }
  }
  // Extensions belong to version 3; an earlier version's are not read.
  Owned<X509> without_extensions;
  if (X509_get_version(cert) != X509_VERSION_3 && X509_get_ext_count(cert) > 0) {
    without_extensions.reset(X509_dup(cert));
    if (!without_extensions) {
      return Fail(tls::OpenSSLError("x509: malformed certificate"));
    }
    cert = without_extensions.get();
    while (X509_get_ext_count(cert) > 0) {
      X509_EXTENSION_free(X509_delete_ext(cert, 0));
    }
  }
  AltNames names;
  std::vector<int> unused;
  {
    Ptr<GENERAL_NAMES, FreeGeneralNames> san(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (Error err = names.Add(san.get())) {
      return Fail(err);
    }
    if (names.empty()) {
      unused.push_back(NID_subject_alt_name);
    }
  }
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
  if (!IsRSA(spki)) {
    return Fail(Error("certificate should use rsa algorithm"));
  }
  auto public_key = RSAPublicKey(spki);
  if (!public_key) {
    return Fail(public_key.error());
  }
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* signature_algorithm = nullptr;
  X509_get0_signature(&signature, &signature_algorithm, cert);
  ERR_clear_error();

  jp::ObjectBuilder b;
  b.Set("Raw", Value(clients::Base64Encode(der)));
  b.Set("RawTBSCertificate", RawBase64(raw->tbs));
  b.Set("RawSubjectPublicKeyInfo", RawBase64(raw->spki));
  b.Set("RawSubject", RawBase64(raw->subject));
  b.Set("RawIssuer", RawBase64(raw->issuer));
  b.Set("Signature", Value(Base64(signature->data, static_cast<size_t>(signature->length))));
  b.Set("SignatureAlgorithm", Value(SignatureAlgorithm(signature_algorithm)));
  b.Set("PublicKeyAlgorithm", Value(1.0));
  b.Set("PublicKey", std::move(*public_key));
  b.Set("Version", Value(static_cast<double>(X509_get_version(cert) + 1)));
  {
    Owned<BIGNUM> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    char* decimal = serial ? BN_bn2dec(serial.get()) : nullptr;
    b.Set("SerialNumber", Value(decimal ? std::strtod(decimal, nullptr) : 0.0));
    OPENSSL_free(decimal);
  }
  b.Set("Issuer", NameObject(X509_get_issuer_name(cert)));
  b.Set("Subject", NameObject(X509_get_subject_name(cert)));
  b.Set("NotBefore", Time(X509_get0_notBefore(cert)));
  b.Set("NotAfter", Time(X509_get0_notAfter(cert)));

  // OpenSSL numbers the key-usage bits from the most significant end of the first byte.
  const uint32_t ku = X509_get_key_usage(cert);
  double key_usage = 0;
  if (ku != UINT32_MAX) {
    static const std::pair<uint32_t, int> kBits[] = {
        {KU_DIGITAL_SIGNATURE, 1}, {KU_NON_REPUDIATION, 2}, {KU_KEY_ENCIPHERMENT, 4},
        {KU_DATA_ENCIPHERMENT, 8}, {KU_KEY_AGREEMENT, 16},  {KU_KEY_CERT_SIGN, 32},
        {KU_CRL_SIGN, 64},         {KU_ENCIPHER_ONLY, 128}, {KU_DECIPHER_ONLY, 256}};
    for (const auto& [flag, value] : kBits) {
      if (ku & flag) {
        key_usage += value;
      }
    }
  }
  b.Set("KeyUsage", Value(key_usage));
  b.Set("Extensions", Extensions(X509_get0_extensions(cert)));
  b.Set("ExtraExtensions", Value());

  {
    Ptr<EXTENDED_KEY_USAGE, FreeEKU> eku(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
    jp::Array known, unknown;
    for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
      const ASN1_OBJECT* oid = sk_ASN1_OBJECT_value(eku.get(), i);
      const double bit = ExtKeyUsageBit(DottedOID(oid));
      if (bit >= 0) {
        known.emplace_back(bit);
      } else {
        unknown.push_back(OIDArray(oid));
      }
    }
    b.Set("ExtKeyUsage", known.empty() ? Value() : Value(std::move(known)));
    b.Set("UnknownExtKeyUsage", unknown.empty() ? Value() : Value(std::move(unknown)));
  }
  {
    Ptr<BASIC_CONSTRAINTS, FreeBC> bc(static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
    double path_len = 0;
    if (bc) {
      path_len = bc->pathlen ? static_cast<double>(ASN1_INTEGER_get(bc->pathlen)) : -1;
    }
    b.Set("BasicConstraintsValid", Value(bc != nullptr));
    b.Set("IsCA", Value(bc != nullptr && bc->ca != 0));
    b.Set("MaxPathLen", Value(path_len));
    b.Set("MaxPathLenZero", Value(bc != nullptr && path_len == 0));
  }
  {
    Ptr<ASN1_OCTET_STRING, FreeOctets> ski(static_cast<ASN1_OCTET_STRING*>(
        X509_get_ext_d2i(cert, NID_subject_key_identifier, nullptr, nullptr)));
    b.Set("SubjectKeyId",
          ski ? Value(Base64(ski->data, static_cast<size_t>(ski->length))) : Value());
    Ptr<AUTHORITY_KEYID, FreeAKI> aki(static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(cert, NID_authority_key_identifier, nullptr, nullptr)));
    b.Set("AuthorityKeyId",
          aki && aki->keyid
              ? Value(Base64(aki->keyid->data, static_cast<size_t>(aki->keyid->length)))
              : Value());
  }
  {
    Ptr<AUTHORITY_INFO_ACCESS, FreeAIA> aia(static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr)));
    std::vector<std::string> ocsp, issuers;
    for (int i = 0; aia && i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
      const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
      if (ad->location->type != GEN_URI) {
        continue;
      }
      const int nid = OBJ_obj2nid(ad->method);
      if (nid == NID_ad_OCSP) {
        ocsp.push_back(Text(ad->location->d.uniformResourceIdentifier));
      } else if (nid == NID_ad_ca_issuers) {
        issuers.push_back(Text(ad->location->d.uniformResourceIdentifier));
      }
    }
    b.Set("OCSPServer", TextList(ocsp));
    b.Set("IssuingCertificateURL", TextList(issuers));
  }
  names.SetOn(b);
  if (NameConstraints(cert, b)) {
    unused.push_back(NID_name_constraints);
  }
  b.Set("UnhandledCriticalExtensions", UnhandledCritical(cert, unused));
  {
    Ptr<CRL_DIST_POINTS, FreeCRLDP> dps(static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    std::vector<std::string> urls;
    for (int i = 0; dps && i < sk_DIST_POINT_num(dps.get()); ++i) {
      const DIST_POINT* dp = sk_DIST_POINT_value(dps.get(), i);
      if (dp->distpoint == nullptr || dp->distpoint->type != 0) {
        continue;
      }
      const GENERAL_NAMES* full = dp->distpoint->name.fullname;
      for (int k = 0; k < sk_GENERAL_NAME_num(full); ++k) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(full, k);
        if (n->type == GEN_URI) {
          urls.push_back(Text(n->d.uniformResourceIdentifier));
        }
      }
    }
    b.Set("CRLDistributionPoints", TextList(urls));
  }
  {
    Ptr<CERTIFICATEPOLICIES, FreePolicies> policies(static_cast<CERTIFICATEPOLICIES*>(
        X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr)));
    jp::Array ids, dotted;
    for (int i = 0; policies && i < sk_POLICYINFO_num(policies.get()); ++i) {
      const ASN1_OBJECT* oid = sk_POLICYINFO_value(policies.get(), i)->policyid;
      ids.push_back(OIDArray(oid));
      dotted.emplace_back(DottedOID(oid));
    }
    // A policies extension gives lists, empty ones too.
    b.Set("PolicyIdentifiers", policies ? Value(std::move(ids)) : Value());
    b.Set("Policies", policies ? Value(std::move(dotted)) : Value());
  }
  {
    Ptr<ASN1_INTEGER, FreeInteger> inhibit(static_cast<ASN1_INTEGER*>(
        X509_get_ext_d2i(cert, NID_inhibit_any_policy, nullptr, nullptr)));
    Ptr<POLICY_CONSTRAINTS, FreePC> pc(static_cast<POLICY_CONSTRAINTS*>(
        X509_get_ext_d2i(cert, NID_policy_constraints, nullptr, nullptr)));
    bool zero = false;
    b.Set("InhibitAnyPolicy", Value(PolicyNumber(inhibit.get(), zero)));
    b.Set("InhibitAnyPolicyZero", Value(zero));
    b.Set("InhibitPolicyMapping",
          Value(PolicyNumber(pc ? pc->inhibitPolicyMapping : nullptr, zero)));
    b.Set("InhibitPolicyMappingZero", Value(zero));
    b.Set("RequireExplicitPolicy",
          Value(PolicyNumber(pc ? pc->requireExplicitPolicy : nullptr, zero)));
    b.Set("RequireExplicitPolicyZero", Value(zero));
  }
  {
    Ptr<POLICY_MAPPINGS, FreeMappings> mappings(static_cast<POLICY_MAPPINGS*>(
        X509_get_ext_d2i(cert, NID_policy_mappings, nullptr, nullptr)));
    jp::Array out;
    for (int i = 0; mappings && i < sk_POLICY_MAPPING_num(mappings.get()); ++i) {
      const POLICY_MAPPING* m = sk_POLICY_MAPPING_value(mappings.get(), i);
      jp::ObjectBuilder mapping;
      mapping.Set("IssuerDomainPolicy", Value(DottedOID(m->issuerDomainPolicy)));
      mapping.Set("SubjectDomainPolicy", Value(DottedOID(m->subjectDomainPolicy)));
      out.push_back(std::move(mapping).Build());
    }
    b.Set("PolicyMappings", out.empty() ? Value() : Value(std::move(out)));
  }
  ERR_clear_error();
  return std::move(b).Build();
}

// The extension request of a certificate request, as attribute type and value lists.
Value RequestAttributes(X509_REQ* req) {
  jp::Array out;
  for (int i = 0; i < X509_REQ_get_attr_count(req); ++i) {
    X509_ATTRIBUTE* attr = X509_REQ_get_attr(req, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attr);
    if (OBJ_obj2nid(type) != NID_ext_req) {
      continue;
    }
    jp::Array sets;
    for (int k = 0; k < X509_ATTRIBUTE_count(attr); ++k) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, k);
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
        continue;
      }
      const unsigned char* p = value->value.sequence->data;
      Ptr<STACK_OF(X509_EXTENSION), FreeExts> exts(
          d2i_X509_EXTENSIONS(nullptr, &p, value->value.sequence->length));
      jp::Array pairs;
      for (int e = 0; exts && e < sk_X509_EXTENSION_num(exts.get()); ++e) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts.get(), e);
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        jp::ObjectBuilder pair;
        pair.Set("Type", OIDArray(X509_EXTENSION_get_object(ext)));
        // A critical flag stands where the value would be, as the attribute's second element.
        pair.Set("Value", X509_EXTENSION_get_critical(ext) > 0
                              ? Value(true)
                              : Value(Base64(data->data, static_cast<size_t>(data->length))));
        pairs.push_back(std::move(pair).Build());
      }
      sets.push_back(Value(std::move(pairs)));
    }
    jp::ObjectBuilder b;
    b.Set("Type", OIDArray(type));
    b.Set("Value", Value(std::move(sets)));
    out.push_back(std::move(b).Build());
  }
  return out.empty() ? Value() : Value(std::move(out));
}

Result<Value> DecodeRequest(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Ptr<X509_REQ, FreeReq> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
  if (!req) {
    return Fail(tls::OpenSSLError("x509: malformed certificate request"));
  }
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error("asn1: syntax error: trailing data"));
  }
  const auto raw = IsDER(der) ? SplitRaw(der, true) : std::nullopt;
  if (!raw) {
    return Fail(Error("x509: malformed certificate request"));
  }
  X509_PUBKEY* spki = X509_REQ_get_X509_PUBKEY(req.get());
  if (!IsRSA(spki)) {
    return Fail(Error("certificate should use rsa algorithm"));
  }
  auto public_key = RSAPublicKey(spki);
  if (!public_key) {
    return Fail(public_key.error());
  }
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* signature_algorithm = nullptr;
  X509_REQ_get0_signature(req.get(), &signature, &signature_algorithm);
  Ptr<STACK_OF(X509_EXTENSION), FreeExts> exts(X509_REQ_get_extensions(req.get()));
  ERR_clear_error();
  AltNames names;
  for (int i = 0; exts && i < sk_X509_EXTENSION_num(exts.get()); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts.get(), i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) == NID_subject_alt_name) {
      Ptr<GENERAL_NAMES, FreeGeneralNames> san(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)));
      if (Error err = names.Add(san.get())) {
        return Fail(err);
      }
    }
  }

  jp::ObjectBuilder b;
  b.Set("Raw", Value(clients::Base64Encode(der)));
  b.Set("RawTBSCertificateRequest", RawBase64(raw->tbs));
  b.Set("RawSubjectPublicKeyInfo", RawBase64(raw->spki));
  b.Set("RawSubject", RawBase64(raw->subject));
  b.Set("Version", Value(static_cast<double>(X509_REQ_get_version(req.get()))));
  b.Set("Signature", Value(Base64(signature->data, static_cast<size_t>(signature->length))));
  b.Set("SignatureAlgorithm", Value(SignatureAlgorithm(signature_algorithm)));
  b.Set("PublicKeyAlgorithm", Value(1.0));
  b.Set("PublicKey", std::move(*public_key));
  b.Set("Subject", NameObject(X509_REQ_get_subject_name(req.get())));
  b.Set("Attributes", RequestAttributes(req.get()));
  b.Set("Extensions", Extensions(exts.get()));
  b.Set("ExtraExtensions", Value());
  names.SetOn(b);
  return std::move(b).Build();
}

struct PEMBlock {
  std::string type;
  std::string der;
};

// The first well-formed PEM block of the text; text around it is ignored.
std::optional<PEMBlock> FirstPEMBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  for (size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') {
      continue;
    }
    const size_t type_start = at + kBegin.size();
    const size_t type_end = text.find("-----", type_start);
    const size_t line_end = text.find('\n', type_start);
    if (type_end == std::string_view::npos || line_end == std::string_view::npos ||
        type_end > line_end) {
      continue;
    }
    PEMBlock block;
    block.type = text.substr(type_start, type_end - type_start);
    const std::string end_marker = "-----END " + block.type + "-----";
    const size_t end = text.find(end_marker, line_end);
    if (end == std::string_view::npos) {
      continue;
    }
    // Header lines ("Proc-Type: ...") come before the data.
    size_t data = line_end + 1;
    while (data < end) {
      const size_t next = std::min(text.find('\n', data), end);
      if (text.substr(data, next - data).find(':') == std::string_view::npos) {
        break;
      }
      data = next + 1;
    }
    std::string body;
    for (const char c : text.substr(data, end - std::min(data, end))) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        body += c;
      }
    }
    auto der = clients::Base64Decode(body);
    if (!der) {
      continue;
    }
    block.der = std::move(*der);
    return block;
  }
  return std::nullopt;
}

}  // namespace

HandlerResult jpX509Decode(Args args, const ExpRefContext*) {
  auto text = validateArg("x509_decode", args, 0, ArgKind::kString);
  if (!text) {
    return Fail(text.error());
  }
  const std::optional<PEMBlock> block = FirstPEMBlock(text->as_string());
  if (!block) {
    return Fail(Error("failed to decode PEM block"));
  }
  if (block->type == "CERTIFICATE") {
    return DecodeCertificate(block->der);
  }
  if (block->type == "CERTIFICATE REQUEST") {
    return DecodeRequest(block->der);
  }
  return Fail(Error("PEM block neither contains a CERTIFICATE or CERTIFICATE REQUEST"));
}

}  // namespace velmora::pkg::engine::jmespath
