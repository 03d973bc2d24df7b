/*
 * Feeds PEM text to jpX509Decode and compares the resulting record, mostly as JSON text, with
 * expected values. Some inputs come from the tls helpers; the rest are built here with OpenSSL,
 * where CertificateDER and RequestDER fill an object, sign it last and return DER bytes that PEM
 * wraps in armor. Working on raw bytes lets the tests alter an encoding after signing, into forms
 * the library would not write itself. Decode runs the function under test, and Member and Json
 * pick out and print a field.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <string>

#include "pkg/clients/views.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"
#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Passes the PEM as the only argument and null as the second one, so an error result comes
// straight from the decoder.
Result<jp::Value> Decode(const std::string& pem) {
  const jp::Value args[] = {jp::Value(pem)};
  return jpX509Decode(args, nullptr);
}

// A missing key yields one shared default value, which keeps lookups chainable but makes an absent
// member look like a null one. A test that must tell them apart calls Find itself. The reference
// otherwise points into the object, so the decoded result has to outlive it.
const jp::Value& Member(const jp::Value& object, std::string_view key) {
  static const jp::Value none;
  const jp::Value* v = object.as_object().Find(key);
  return v ? *v : none;
}

std::string Json(const jp::Value& v) { return jp::Outcome(v); }

// A certificate request signed by the key, with a DNS name and an e-mail address.
std::string RequestPEM(const tls::PrivateKey& key) {
  X509_REQ* req = X509_REQ_new();
  // The request still owns this name, so entries added to it change the request in place and it is
  // not freed here.
  X509_NAME* name = X509_REQ_get_subject_name(req);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("req.example.com"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Example"), -1, -1, 0);
  X509_REQ_set_pubkey(req, key.get());
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  // The stack takes ownership of the extension. Adding the stack to the request encodes it into an
  // attribute, which is why the stack and its members can be freed right afterwards.
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                   "DNS:req.example.com,email:a@example.com"));
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  // Signing comes after the subject, key and attributes are set, because the signature covers
  // their encoding.
  X509_REQ_sign(req, key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_REQ(bio, req);
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied into a string before the BIO
  // is freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_REQ_free(req);
  return pem;
}

// Gives the RSA modulus in decimal, the form in which the record holds PublicKey.N. OpenSSL
// allocates both the number, because n starts out null, and the decimal text, so each is freed
// here.
std::string Modulus(const tls::PrivateKey& key) {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  char* dec = BN_bn2dec(n);
  std::string out(dec);
  OPENSSL_free(dec);
  BN_free(n);
  return out;
}

// Armors DER bytes under the given block type, with the base64 text cut into lines of at most 64
// characters: a 100-character body becomes lines of 64 and 36. An empty body leaves just the BEGIN
// and END lines.
std::string PEM(std::string_view type, std::string_view der) {
  std::string body = clients::Base64Encode(der);
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (size_t i = 0; i < body.size(); i += 64) {
    out += body.substr(i, 64) + "\n";
  }
  return out + "-----END " + std::string(type) + "-----\n";
}

// The encoder is a template argument, so one helper serves certificates and requests. Because out
// starts as null, the encoder allocates the buffer, which is released after the copy. A negative
// length, meaning failure, is clamped to 0 and gives an empty string.
template <class T, int (*Encode)(const T*, unsigned char**)>
std::string DER(const T* object) {
  unsigned char* out = nullptr;
  const int n = Encode(object, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(std::max(n, 0)));
  OPENSSL_free(out);
  return der;
}

// Signs with SHA-256, or RSASSA-PSS over SHA-256 with the salt length when it is not 0.
void Sign(const tls::PrivateKey& key, int pss_salt, X509* cert, X509_REQ* req) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // The key context handed back belongs to ctx and is freed with it. Padding and salt length can
  // be set only after this call, and must be set before signing so that they also reach the
  // algorithm identifier written into the object.
  EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key.get());
  if (pss_salt != 0) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pss_salt);
  }
  // One of the two objects is signed: the certificate if there is one, otherwise the request,
  // which must then not be null.
  if (cert != nullptr) {
    X509_sign_ctx(cert, ctx);
  } else {
    X509_REQ_sign_ctx(req, ctx);
  }
  EVP_MD_CTX_free(ctx);
}

// A certificate shaped by the options, self-issued by the key.
struct CertOptions {
  // OpenSSL's constant is the encoded number, 2 for version 3, while the decoded record reports 3.
  long version = X509_VERSION_3;
  // In bytes. SHA-256 digests are 32 bytes long, so 32 is the salt length that matches the hash,
  // and 20 is one that does not.
  int pss_salt = 0;
  std::vector<std::pair<int, std::string>> extensions;  // by configuration text
  // CertificateDER frees these pointers, and copying the options copies only the pointers, so
  // options holding raw extensions can be used for a single certificate.
  std::vector<X509_EXTENSION*> raw_extensions;          // taken over
  std::string common_name = "cert.example.com";
  // MBSTRING_ASC lets OpenSSL choose a string type for the text. A V_ASN1 type such as
  // V_ASN1_T61STRING stores the bytes under that type as they are.
  int name_type = MBSTRING_ASC;
  // Stored without a check, so malformed times can be put into a certificate. When empty, the
  // certificate starts at the current time.
  std::string not_before;  // GeneralizedTime text, when set
};

// Builds the certificate field by field, signs it and returns its DER. Options are taken by value,
// but the raw extensions inside are consumed.
std::string CertificateDER(const tls::PrivateKey& key, CertOptions o) {
  X509* cert = X509_new();
  X509_set_version(cert, o.version);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_NAME* name = X509_get_subject_name(cert);
  if (!o.common_name.empty()) {
    X509_NAME_add_entry_by_NID(name, NID_commonName, o.name_type,
                               reinterpret_cast<const unsigned char*>(o.common_name.data()),
                               static_cast<int>(o.common_name.size()), -1, 0);
  }
  // Copies the subject, so this has to follow the common name entry. With an empty common name
  // both names stay empty.
  X509_set_issuer_name(cert, name);
  if (o.not_before.empty()) {
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  } else {
    // The string is built by hand because the usual time setters would choose the type themselves
    // and refuse malformed text. The certificate takes a copy, so t is freed here.
    ASN1_STRING* t = ASN1_STRING_type_new(V_ASN1_GENERALIZEDTIME);
    ASN1_STRING_set(t, o.not_before.data(), static_cast<int>(o.not_before.size()));
    X509_set1_notBefore(cert, t);
    ASN1_STRING_free(t);
  }
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key.get());
  for (const auto& [nid, conf] : o.extensions) {
    // With no configuration or context, the text must be complete in itself, such as
    // "critical,CA:TRUE". A text OpenSSL cannot parse gives null, and the expectation then names
    // it.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, conf.c_str());
    EXPECT_NE(ext, nullptr) << conf;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  for (X509_EXTENSION* ext : o.raw_extensions) {
    // The certificate receives a copy, so the original is released here; this is where ownership
    // of the raw extensions ends.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  Sign(key, o.pss_salt, cert, nullptr);
  std::string der = DER<X509, i2d_X509>(cert);
  X509_free(cert);
  return der;
}

// Wraps the value bytes unchecked as the extension's content, which allows encodings that
// configuration text does not offer, such as 30 00, an empty SEQUENCE. The extension keeps its own
// copy of the data, and the caller owns the extension.
X509_EXTENSION* RawExtension(int nid, bool critical, std::string_view value) {
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, data);
  ASN1_OCTET_STRING_free(data);
  return ext;
}

// A request with a challenge password and an extension request; when unsorted, its attribute
// set is written in the reverse of DER's order.
std::string RequestDER(const tls::PrivateKey& key, int pss_salt, bool unsorted) {
  X509_REQ* req = X509_REQ_new();
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("req"), -1, -1, 0);
  X509_REQ_set_pubkey(req, key.get());
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(
      exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:req.example.com"));
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  // This second attribute gives the set two members; with just one there would be no order to
  // reverse.
  X509_REQ_add1_attr_by_NID(req, NID_pkcs9_challengePassword, MBSTRING_ASC,
                            reinterpret_cast<const unsigned char*>("secretsecret"), -1);
  // The reordering below works on the finished bytes, because the encoder sorts the set whenever
  // it writes DER.
  Sign(key, pss_salt, nullptr, req);
  std::string der = DER<X509_REQ, i2d_X509_REQ>(req);
  X509_REQ_free(req);
  if (unsorted) {
    // The [0] attributes element follows the subject public key info; swap its two members.
    const size_t at = der.find("\xa0", 4);
    size_t pos = at;
    // The byte 0xa0 can also turn up inside the key, so each hit is tested and the search moves on
    // by one byte when it does not fit. If no hit fits, the request is returned in its sorted
    // order.
    while (pos != std::string::npos) {
      std::string_view rest = std::string_view(der).substr(pos);
      // Accepts a hit only if it has a one-byte length, its content lies within the buffer and the
      // content opens with a SEQUENCE, as an attribute does.
      if (rest.size() > 2 && static_cast<unsigned char>(rest[1]) < 0x80 &&
          static_cast<size_t>(rest[1]) + 2 <= rest.size() && rest[2] == 0x30) {
        // The member's content length plus its two header bytes. In this request the body is 74
        // bytes: 29 for the challenge password, then 45 for the extension request.
        const size_t first_len = static_cast<unsigned char>(rest[3]) + 2;
        const size_t body = static_cast<unsigned char>(rest[1]);
        // A first member shorter than the body means that another one follows it.
        if (first_len < body) {
          const std::string a(rest.substr(2, first_len));
          const std::string b(rest.substr(2 + first_len, body - first_len));
          // Swapping keeps the total at the same size, so the lengths in the enclosing headers
          // still hold.
          der.replace(pos + 2, body, b + a);
          break;
        }
      }
      pos = der.find("\xa0", pos + 1);
    }
  }
  return der;
}

// Decodes a generated CA certificate and a serving certificate issued by it, so that CA fields and
// host fields are both covered.
TEST(X509Decode, RSACertificates) {
  const auto now = std::chrono::system_clock::now();
  auto ca = tls::generateCA(tls::PrivateKey(), 24h, "RSA", now);
  ASSERT_TRUE(ca.has_value()) << ca.error().message();
  auto serving = tls::generateTLS("10.0.0.1:443", ca->cert, ca->key, 24h, "web",
                                  {"web.example.com"}, "RSA", now);
  ASSERT_TRUE(serving.has_value()) << serving.error().message();

  // Text around the block checks that the decoder finds the PEM inside other content.
  auto decoded = Decode("leading text\n" + tls::certificateToPem({ca->cert}) + "trailing");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  const jp::Value& c = *decoded;
  EXPECT_EQ(Json(Member(c, "PublicKeyAlgorithm")), "1");
  EXPECT_EQ(Json(Member(Member(c, "PublicKey"), "E")), "65537");
  EXPECT_EQ(Member(Member(c, "PublicKey"), "N").as_string(), Modulus(ca->key));
  EXPECT_EQ(Member(c, "Raw").as_string(), clients::Base64Encode(ca->cert.Raw()));
  EXPECT_EQ(Json(Member(c, "Version")), "3");
  EXPECT_EQ(Json(Member(c, "SignatureAlgorithm")), "4");
  EXPECT_EQ(Json(Member(c, "IsCA")), "true");
  EXPECT_EQ(Json(Member(c, "BasicConstraintsValid")), "true");
  EXPECT_EQ(Json(Member(c, "MaxPathLen")), "-1");
  // Bit n of the usage counts as 1 << n: bits 0, 2 and 5 give 1 + 4 + 32 = 37.
  EXPECT_EQ(Json(Member(c, "KeyUsage")), "37");  // digital signature, key encipherment, cert sign
  EXPECT_EQ(Json(Member(Member(c, "Subject"), "CommonName")), R"("*.velmora.svc")");
  EXPECT_EQ(Json(Member(Member(c, "Subject"), "Names")),
            R"([{"Type":[2,5,4,3],"Value":"*.velmora.svc"}])");
  EXPECT_EQ(Json(Member(Member(c, "Subject"), "Country")), "null");
  EXPECT_EQ(Json(Member(c, "DNSNames")), "null");
  EXPECT_EQ(Json(Member(c, "ExtraExtensions")), "null");
  // A limit of 0 is ambiguous by itself; the matching Zero member tells an explicit 0 (true) from
  // an absent limit (false).
  EXPECT_EQ(Json(Member(c, "InhibitAnyPolicy")), "0");
  EXPECT_EQ(Json(Member(c, "InhibitAnyPolicyZero")), "false");
  EXPECT_TRUE(Member(c, "NotAfter").as_string().ends_with("Z"));
  // UTC time in whole seconds, such as 2023-01-01T00:00:00Z, takes exactly 20 characters.
  EXPECT_EQ(Member(c, "NotAfter").as_string().size(), 20u);
  // Pins the number of members, so one that is added or dropped fails here even if no other check
  // names it.
  EXPECT_EQ(c.as_object().size(), 52u);

  auto leaf = Decode(tls::certificateToPem({serving->cert}));
  ASSERT_TRUE(leaf.has_value()) << leaf.error().message();
  EXPECT_EQ(Json(Member(*leaf, "DNSNames")), R"(["web.example.com"])");
  EXPECT_EQ(Json(Member(*leaf, "IPAddresses")), R"(["10.0.0.1"])");
  EXPECT_EQ(Json(Member(*leaf, "ExtKeyUsage")), "[1]");
  EXPECT_EQ(Json(Member(*leaf, "IsCA")), "false");
  EXPECT_EQ(Json(Member(Member(*leaf, "Issuer"), "CommonName")), R"("*.velmora.svc")");
  EXPECT_FALSE(Member(*leaf, "AuthorityKeyId").is_null());
}

// Checks the record of a request, which has fewer members than a certificate's and its own set of
// attributes.
TEST(X509Decode, CertificateRequests) {
  auto key = tls::generatePrivateKey("RSA");
  ASSERT_TRUE(key.has_value());
  auto decoded = Decode(RequestPEM(*key));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  const jp::Value& r = *decoded;
  // RequestPEM sets no version, and the encoded 0 is reported unchanged, unlike a certificate's,
  // where an encoded 2 becomes 3.
  EXPECT_EQ(Json(Member(r, "Version")), "0");
  EXPECT_EQ(Json(Member(r, "DNSNames")), R"(["req.example.com"])");
  EXPECT_EQ(Json(Member(r, "EmailAddresses")), R"(["a@example.com"])");
  EXPECT_EQ(Json(Member(Member(r, "Subject"), "Organization")), R"(["Example"])");
  EXPECT_EQ(Member(Member(r, "PublicKey"), "N").as_string(), Modulus(*key));
  // Uses Find because Member would return a null-like value for a missing key, and the key itself
  // must be absent here.
  EXPECT_EQ(r.as_object().Find("Issuer"), nullptr);
  const jp::Value& attributes = Member(r, "Attributes");
  ASSERT_TRUE(attributes.is_array());
  // The object identifier of the PKCS #9 extension request, the attribute that carries the
  // alternative names.
  EXPECT_EQ(Json(Member(attributes.as_array()[0], "Type")), "[1,2,840,113549,1,9,14]");
  EXPECT_EQ(r.as_object().size(), 17u);
}

// Covers the refusals in turn: no usable PEM block, a block of another type, a key that is not
// RSA, and bytes that are not a certificate.
TEST(X509Decode, RefusedInputs) {
  auto ec = tls::generateCA(tls::PrivateKey(), 24h, "ECDSA");
  ASSERT_TRUE(ec.has_value());
  auto ec_key = tls::generatePrivateKey("ECDSA");
  ASSERT_TRUE(ec_key.has_value());
  const struct {
    std::string pem;
    std::string error;
  } cases[] = {
      {"no block here", "failed to decode PEM block"},
      {"-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n",
       "failed to decode PEM block"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "PEM block neither contains a CERTIFICATE or CERTIFICATE REQUEST"},
      {tls::certificateToPem({ec->cert}), "certificate should use rsa algorithm"},
      {RequestPEM(*ec_key), "certificate should use rsa algorithm"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.pem);
    ASSERT_FALSE(r.has_value()) << c.pem;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // AAAA is valid base64 for three zero bytes, so the PEM layer accepts it and the certificate
  // parser refuses it. Only the start of the message is compared.
  auto garbage = Decode("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().message().starts_with("x509: malformed certificate"));
}

// Where the record used to part from the X.509 reader's: each row names one field of a generated
// certificate or request, or the error the input must give.
TEST(X509Decode, RecordAsTheReaderGivesIt) {
  auto key = tls::generatePrivateKey("RSA");
  ASSERT_TRUE(key.has_value());
  // Every call builds and signs a new certificate with the one shared key, so rows do not depend
  // on each other.
  const auto cert = [&](CertOptions o) { return PEM("CERTIFICATE", CertificateDER(*key, o)); };

  // A critical name constraint on a directory name, a form the reader does not interpret.
  NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  GENERAL_SUBTREE* subtree = GENERAL_SUBTREE_new();
  // A new subtree already comes with a base name, which is freed before being replaced so that it
  // does not leak.
  GENERAL_NAME_free(subtree->base);
  subtree->base = GENERAL_NAME_new();
  subtree->base->type = GEN_DIRNAME;
  subtree->base->d.directoryName = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subtree->base->d.directoryName, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Example"), -1, -1, 0);
  sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, subtree);
  // The extension holds its own encoding of the constraints, so the whole tree, including the
  // pushed subtree, can be freed next.
  X509_EXTENSION* dirname_nc = X509V3_EXT_i2d(NID_name_constraints, 1, nc);
  NAME_CONSTRAINTS_free(nc);

  // A URI name of non-ASCII bytes.
  GENERAL_NAMES* uri_names = GENERAL_NAMES_new();
  GENERAL_NAME* uri = GENERAL_NAME_new();
  ASN1_IA5STRING* uri_text = ASN1_IA5STRING_new();
  ASN1_STRING_set(uri_text, "http://h/\xc3\xa9", -1);
  // The name takes over uri_text, and the list then takes over the name, so freeing the list
  // releases all three.
  GENERAL_NAME_set0_value(uri, GEN_URI, uri_text);
  sk_GENERAL_NAME_push(uri_names, uri);
  X509_EXTENSION* non_ascii_uri = X509V3_EXT_i2d(NID_subject_alt_name, 1, uri_names);
  GENERAL_NAMES_free(uri_names);

  const std::string plain = CertificateDER(*key, {});
  // The same certificate with an indefinite outer length (BER, not DER).
  std::string indefinite = plain;
  // The edit below assumes a four-byte header: 30, 82 and a two-byte length.
  ASSERT_EQ(indefinite.substr(0, 2), "\x30\x82");
  // Four header bytes become two, with 80 marking an indefinite length, and the two zero bytes
  // appended next close the content.
  indefinite.replace(0, 4, "\x30\x80");
  indefinite += std::string(2, '\0');
  const std::string request = RequestDER(*key, 0, false);
  const std::string unsorted = RequestDER(*key, 0, true);
  // Makes sure the swap really took place; otherwise the rows on raw bytes would pass without
  // testing the order.
  ASSERT_NE(unsorted, request);
  std::string_view unsorted_view = unsorted;
  std::string_view unsorted_body = unsorted_view.substr(4);  // inside the 0x30 0x82 header
  // The first element inside is the part that gets signed, again with a four-byte header whose
  // last two bytes hold the length, high byte first: 01 90 means 400, so 404 bytes are taken.
  const std::string unsorted_tbs(
      unsorted_body.substr(0, 4 + (static_cast<unsigned char>(unsorted_body[2]) << 8 |
                                   static_cast<unsigned char>(unsorted_body[3]))));
  // The BEGIN line with its newline is 28 characters long; it is cut off and replaced by one
  // followed by headers and the blank line that ends them.
  const std::string with_headers = "-----BEGIN CERTIFICATE-----\nProc-Type: 4,CRL\nComment: x\n\n" +
                                   PEM("CERTIFICATE", plain).substr(28);

  // All inputs are built before the loop starts. The want column is JSON text, or the exact error
  // message when the path is empty. As CertificateDER frees raw extensions, dirname_nc and
  // non_ascii_uri may each appear in one row only.
  const struct {
    std::string name;
    std::string pem;
    std::string key;  // a dotted path of members; empty for an error
    std::string want;
  } cases[] = {
      {"absent policy limits are 0", cert({}), "InhibitAnyPolicy", "0"},
      {"absent policy limits are 0", cert({}), "InhibitPolicyMapping", "0"},
      {"absent policy limits are 0", cert({}), "RequireExplicitPolicy", "0"},
      {"absent policy limits are 0", cert({}), "RequireExplicitPolicyZero", "false"},
      {"present zero limits are flagged",
       cert({.extensions = {{NID_policy_constraints, "requireExplicitPolicy:0"},
                            {NID_inhibit_any_policy, "0"}}}),
       "RequireExplicitPolicyZero", "true"},
      {"present zero limits are flagged",
       cert({.extensions = {{NID_policy_constraints, "requireExplicitPolicy:0"},
                            {NID_inhibit_any_policy, "0"}}}),
       "InhibitAnyPolicyZero", "true"},
      {"present zero limits are flagged",
       cert({.extensions = {{NID_policy_constraints, "requireExplicitPolicy:0"}}}),
       "InhibitPolicyMappingZero", "false"},
      {"URI raw parts", cert({.extensions = {{NID_subject_alt_name, "URI:http://h/a%20b#a b"}}}),
       "URIs.0.RawPath", R"("")"},
      {"URI raw parts", cert({.extensions = {{NID_subject_alt_name, "URI:http://h/a%20b#a b"}}}),
       "URIs.0.RawFragment", R"("a b")"},
      {"URI raw parts", cert({.extensions = {{NID_subject_alt_name, "URI:http://h/a b"}}}),
       "URIs.0.RawPath", R"("/a b")"},
      {"PSS with the hash's salt length", cert({.pss_salt = 32}), "SignatureAlgorithm", "13"},
      {"PSS with another salt length", cert({.pss_salt = 20}), "SignatureAlgorithm", "0"},
      {"PSS request", PEM("CERTIFICATE REQUEST", RequestDER(*key, 32, false)), "SignatureAlgorithm",
       "13"},
      {"IPv4 in IPv6 form",
       cert({.extensions = {{NID_subject_alt_name, "IP:::ffff:1.2.3.4,IP:2001:db8::1"}}}),
       "IPAddresses", R"(["1.2.3.4","2001:db8::1"])"},
      {"request raw bytes as read", PEM("CERTIFICATE REQUEST", unsorted),
       "RawTBSCertificateRequest", "\"" + clients::Base64Encode(unsorted_tbs) + "\""},
      {"request raw bytes as read", PEM("CERTIFICATE REQUEST", unsorted), "Raw",
       "\"" + clients::Base64Encode(unsorted) + "\""},
      {"empty name", cert({.common_name = ""}), "Subject.Names", "null"},
      {"empty name", cert({.common_name = ""}), "Issuer.Names", "null"},
      {"version 1 extensions are not read",
       cert({.version = X509_VERSION_1,
             .extensions = {{NID_basic_constraints, "critical,CA:TRUE"}}}),
       "Extensions", "null"},
      {"version 1 extensions are not read",
       cert({.version = X509_VERSION_1,
             .extensions = {{NID_basic_constraints, "critical,CA:TRUE"}}}),
       "IsCA", "false"},
      {"critical name constraint of an unhandled form", cert({.raw_extensions = {dirname_nc}}),
       "UnhandledCriticalExtensions", "[[2,5,29,30]]"},
      {"critical name constraint of a handled form",
       cert({.extensions = {{NID_name_constraints, "critical,permitted;DNS:example.com"}}}),
       "UnhandledCriticalExtensions", "null"},
      {"present but empty policies",
       cert({.raw_extensions = {RawExtension(NID_certificate_policies, false, "\x30\x00"sv)}}),
       "Policies", "[]"},
      {"present but empty policies",
       cert({.raw_extensions = {RawExtension(NID_certificate_policies, false, "\x30\x00"sv)}}),
       "PolicyIdentifiers", "[]"},
      {"T61String bytes", cert({.common_name = "caf\xe9", .name_type = V_ASN1_T61STRING}),
       "Subject.CommonName", "\"caf\uFFFD\""},
      {"PEM headers", with_headers, "Version", "3"},
      {"GeneralizedTime with a fraction", cert({.not_before = "20230101000000.5Z"}), "",
       "x509: malformed GeneralizedTime"},
      {"GeneralizedTime without a zone", cert({.not_before = "20230101000000"}), "",
       "x509: malformed GeneralizedTime"},
      {"GeneralizedTime", cert({.not_before = "20230101000000Z"}), "NotBefore",
       R"("2023-01-01T00:00:00Z")"},
      {"trailing data after a request",
       PEM("CERTIFICATE REQUEST", request + std::string("\x05\x00", 2)), "",
       "asn1: syntax error: trailing data"},
      {"indefinite length", PEM("CERTIFICATE", indefinite), "", "x509: malformed certificate"},
      {"critical URI with non-ASCII", cert({.raw_extensions = {non_ascii_uri}}), "",
       "x509: SAN uniformResourceIdentifier is malformed"},
      {"URI that does not parse", cert({.extensions = {{NID_subject_alt_name, "URI:http://h^1/"}}}),
       "",
       R"(x509: cannot parse URI "http://h^1/": parse "http://h^1/": invalid character "^" in host name)"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.pem);
    // Rows without a path expect a failure and skip the walk below.
    if (c.key.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const jp::Value* v = &*r;
    // Walks the path one part at a time, using a part as an index when the current value is an
    // array. "URIs.0.RawPath" visits URIs, 0 and RawPath; the last part ends at the text's length,
    // 14, so start becomes 15 and the loop stops.
    for (size_t start = 0; start <= c.key.size();) {
      const size_t dot = std::min(c.key.find('.', start), c.key.size());
      const std::string part = c.key.substr(start, dot - start);
      v = v->is_array() ? &v->as_array()[std::stoul(part)] : &Member(*v, part);
      start = dot + 1;
    }
    EXPECT_EQ(Json(*v), c.want) << c.name << " (" << c.key << ")";
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
