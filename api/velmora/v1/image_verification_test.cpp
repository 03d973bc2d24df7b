/*
 * Checks the JSON form, the conversion and the validation of image verification entries, mostly
 * with JSON documents as input. The helpers parse a document into an entry, write an entry back to
 * text and turn an error list into strings. Results are compared as exact text, so the order of
 * fields and of errors is tested along with their content.
 */
#include "api/velmora/v1/image_verification.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

// Keeps the order of the list, so a table row also fixes which error comes first.
std::vector<std::string> Texts(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

// A document that does not parse marks the test as failed but does not end it: the caller goes on
// with a default entry. The streamed message is evaluated just on failure, so error() is not
// called on a good result.
ImageVerification Entry(const char* doc) {
  auto e = jsonform::Parse<ImageVerification>(doc);
  EXPECT_TRUE(e) << doc << ": " << e.error().message();
  return e.value_or(ImageVerification{});
}

// A failed write gives an empty string, which matches none of the expected texts, so it shows up
// as a mismatch.
std::string Write(const ImageVerification& e) { return jsonform::Marshal(e).value_or(""); }

TEST(ImageVerificationTest, WrittenFormKeepsTheAlwaysWrittenSwitches) {
  // A default entry shows exactly the fields that its table marks with Always; `validate` appears
  // as an empty object.
  EXPECT_EQ(Write(ImageVerification{}),
            R"({"mutateDigest":false,"verifyDigest":false,"validate":{},"required":false,)"
            R"("useCache":false})");
  // Sets every field of the entry to something other than its default and lists them in table
  // order, as the comparison is on exact text. The empty "namespace" and the null "attestors"
  // inside are there because those fields are written even without a value.
  const char* full =
      R"({"failureAction":"Audit","type":"Notary","image":"i","imageReferences":["a/*"],)"
      R"("skipImageReferences":["b"],"key":"k","roots":"r","subject":"s","issuer":"is",)"
      R"("additionalExtensions":{"x":"y"},"attestors":[{"count":1,"entries":[{"keys":)"
      R"({"publicKeys":"pk","signatureAlgorithm":"sha256","kms":"kms://x","secret":{"name":)"
      R"("n","namespace":""},"rekor":{"url":"https://r","pubkey":"p","ignoreTlog":true},)"
      R"("ctlog":{"ignoreSCT":true,"pubkey":"c","tsaCertChain":"t"}},"annotations":{"a":"b"},)"
      R"("repository":"repo","signatureAlgorithm":"sha256"},{"certificates":{"cert":"c",)"
      R"("certChain":"cc"}},{"keyless":{"issuer":"i","issuerRegExp":"ir","subject":"s",)"
      R"("subjectRegExp":"sr","roots":"r","additionalExtensions":{"e":"f"}}},{"attestor":)"
      R"({"entries":[{"keys":{"publicKeys":"k"}}]}}]}],"attestations":[{"name":"a",)"
      R"("predicateType":"p","type":"t","attestors":null,"conditions":[{"all":[{"key":"x"}]}]}],)"
      R"("annotations":{"c":"d"},"repository":"r","cosignOCI11":true,"mutateDigest":true,)"
      R"("verifyDigest":true,"validate":{"message":"m","deny":{"conditions":{}}},)"
      R"("required":true,"imageRegistryCredentials":{"secrets":["s"]},"useCache":true})";
  // A round trip: a field lost or moved in either reading or writing makes the two texts differ.
  // The nested set under "attestor" has to come back with its text unchanged as well.
  EXPECT_EQ(Write(Entry(full)), full);
  // Shows the two list fields side by side: unset `attestors` come out as null, unset `conditions`
  // are left out.
  EXPECT_EQ(jsonform::Marshal(Attestation{}).value_or(""),
            R"({"predicateType":"","type":"","attestors":null})");
}

TEST(ImageVerificationTest, TypeAndRequiredCount) {
  EXPECT_EQ(ImageVerification{}.GetType(), "Cosign");
  EXPECT_EQ(Entry(R"({"type":"Notary"})").GetType(), "Notary");
  // A count of 0 or below stands for every entry: a negative one must never lower the number of
  // signatures required.
  const std::pair<std::optional<int32_t>, size_t> cases[] = {
      {std::nullopt, 3}, {0, 3}, {2, 2}, {-1, 3}, {INT32_MIN, 3}};
  for (const auto& [count, want] : cases) {
    AttestorSet set;
    // Three entries keep "all of them" (3) distinct from the explicit count of 2 in the table.
    set.entries = {Attestor{}, Attestor{}, Attestor{}};
    set.count = count;
    // 999 merely labels the row without a count in a failure message; it is not a tested value.
    EXPECT_EQ(set.RequiredCount(), want) << count.value_or(999);
  }
}

TEST(ImageVerificationTest, ConvertTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The end shared by all the expected texts, since no input sets these switches. Each `out`
  // therefore stops after a comma and is not valid JSON by itself.
  const char* tail = R"("mutateDigest":false,"verifyDigest":false,"validate":{},"required":false,)"
                     R"("useCache":false})";
  for (const Case& c : {
           // The first row has no image, key or issuer, so its annotations create no attestor. In
           // the second, the key is copied into a new attestor and also stays on the entry. In the
           // third, the issuer's set goes behind the existing {"count":1} of the attestation,
           // while the entry's own attestor set remains, written as {} because its entries are
           // empty. The last row gets an attestor with nothing but annotations.
           Case{R"({"imageReferences":["a"],"attestors":[{"entries":[{"keys":{}}]}],)"
                R"("annotations":{"x":"y"}})",
                R"({"imageReferences":["a"],"attestors":[{"entries":[{"keys":{}}]}],)"
                R"("annotations":{"x":"y"},)"},
           Case{R"({"image":"I","key":"K"})",
                R"({"imageReferences":["I"],"key":"K","attestors":[{"entries":[{"keys":)"
                R"({"publicKeys":"K"}}]}],)"},
           Case{R"({"imageReferences":["a"],"issuer":"is","subject":"s","roots":"r",)"
                R"("additionalExtensions":{"e":"f"},"attestors":[{"entries":[]}],"attestations":)"
                R"([{"predicateType":"p","type":"t","attestors":[{"count":1}]}]})",
                R"({"imageReferences":["a"],"additionalExtensions":{"e":"f"},"attestors":)"
                R"([{}],"attestations":[{"predicateType":"p","type":"t","attestors":[{"count":1},)"
                R"({"entries":[{"keyless":{"issuer":"is","subject":"s","roots":"r"}}]}]}],)"},
           Case{R"({"image":"I","annotations":{"a":"b"}})",
                R"({"imageReferences":["I"],"attestors":[{"entries":[{"annotations":{"a":"b"}}]}],)"
                R"("annotations":{"a":"b"},)"},
       }) {
    const ImageVerification in = Entry(c.in);
    // Kept to show that Convert works on a copy and leaves its source as it was.
    const ImageVerification before = in;
    EXPECT_EQ(Write(in.Convert()), std::string(c.out) + tail) << c.in;
    EXPECT_EQ(in, before) << c.in;
  }
}

TEST(ImageVerificationTest, ValidateTable) {
  struct Case {
    const char* doc;
    bool audit;
    // The expected messages in the order of reporting; an empty list means that the entry is
    // valid.
    std::vector<std::string> want;
  };
  const std::string no_ref_prefix = "p: Invalid value: ";
  // Values inside the messages have their keys in alphabetical order, as nlohmann::json sorts
  // object keys, so they differ from the table order that Write produces. In the row with a count
  // of 3 over two entries, the set's own error comes first, then one for each entry. The row with
  // five attestors expects four errors: the third passes because its "sha1" goes with `kms`, not
  // with public keys. The Notary row expects the same message twice, once per attestor with
  // `keys`.
  for (const Case& c : {
           Case{R"({"imageReferences":["a"],"mutateDigest":true,"attestors":[{"entries":[]}]})",
                true,
                {"p.mutateDigest: Invalid value: true: mutateDigest must be set to false for "
                 "\u2018Audit\u2019 failure action",
                 R"(p.attestors[0]: Invalid value: {}: An entry is required)"}},
           Case{R"({"imageReferences":["a"],"mutateDigest":true})", false, {}},
           Case{R"({"required":true})",
                false,
                {R"(p: Invalid value: {"mutateDigest":false,"required":true,"useCache":false,)"
                 R"("validate":{},"verifyDigest":false}: An image reference is required)"}},
           Case{R"({"image":"i","key":"k"})", false, {}},
           Case{R"({"imageReferences":["a"],"attestors":[{"count":3,"entries":[)"
                R"({"keys":{"publicKeys":"k"},"keyless":{"roots":"r"}},)"
                R"({"certificates":{}}]}]})",
                false,
                {R"(p.attestors[0]: Invalid value: {"count":3,"entries":[{"keyless":{"roots":"r"},)"
                 R"("keys":{"publicKeys":"k"}},{"certificates":{}}]}: Count cannot exceed length )"
                 R"(of entries)",
                 R"(p.attestors[0].entries[0]: Invalid value: {"keyless":{"roots":"r"},"keys":)"
                 R"({"publicKeys":"k"}}: keys, certificates, keyless, or a nested attestor is )"
                 R"(required)",
                 R"(p.attestors[0].entries[1].certificates: Invalid value: {}: cert or certChain )"
                 R"(required)"}},
           Case{R"({"imageReferences":["a"],"attestors":[{"count":1}]})",
                false,
                {R"(p.attestors[0]: Invalid value: {"count":1}: Count cannot exceed length of )"
                 R"(entries)",
                 R"(p.attestors[0]: Invalid value: {"count":1}: An entry is required)"}},
           Case{R"({"imageReferences":["a"],"attestors":[{"entries":[{"attestor":5}]}]})",
                false,
                {"p.attestors[0].entries[0].attestor: Invalid value: 5: failed to unmarshal "
                 "attestor set 5: json: expected an object"}},
           Case{R"({"imageReferences":["a"],"attestors":[{"entries":[{"attestor":)"
                R"({"entries":[{"keyless":{"rekor":{"url":""}}}]}}]}]})",
                false,
                {R"(p.attestors[0].entries[0].attestor.entries[0].keyless: Invalid value: )"
                 R"({"rekor":{"url":""}}: An URL is required)"}},
           Case{R"({"imageReferences":["a"],"attestors":[{"entries":[)"
                R"({"keys":{"publicKeys":"k","signatureAlgorithm":"sha1"}},)"
                R"({"keys":{"publicKeys":"k","signatureAlgorithm":"SHA256"}},)"
                R"({"keys":{"kms":"x","signatureAlgorithm":"sha1"}},{"keys":{}},)"
                R"({"keyless":{}}]}]})",
                false,
                {R"(p.attestors[0].entries[0].keys: Invalid value: {"publicKeys":"k",)"
                 R"("signatureAlgorithm":"sha1"}: Invalid signature algorithm provided)",
                 R"(p.attestors[0].entries[1].keys: Invalid value: {"publicKeys":"k",)"
                 R"("signatureAlgorithm":"SHA256"}: Invalid signature algorithm provided)",
                 "p.attestors[0].entries[3].keys: Invalid value: {}: A public key, kms key or "
                 "secret is required",
                 "p.attestors[0].entries[4].keyless: Invalid value: {}: Either Rekor URL or "
                 "roots are required"}},
           Case{R"({"type":"Notary","imageReferences":["a"],"attestors":[{"entries":[)"
                R"({"keys":{"publicKeys":"k"}},{"keys":{"publicKeys":"k"}}]}]})",
                false,
                {R"(p.attestors: Invalid value: {"attestors":[{"entries":[{"keys":{"publicKeys":)"
                 R"("k"}},{"keys":{"publicKeys":"k"}}]}],"imageReferences":["a"],"mutateDigest":)"
                 R"(false,"required":false,"type":"Notary","useCache":false,"validate":{},)"
                 R"("verifyDigest":false}: Keys field is not allowed for type notary)",
                 R"(p.attestors: Invalid value: {"attestors":[{"entries":[{"keys":{"publicKeys":)"
                 R"("k"}},{"keys":{"publicKeys":"k"}}]}],"imageReferences":["a"],"mutateDigest":)"
                 R"(false,"required":false,"type":"Notary","useCache":false,"validate":{},)"
                 R"("verifyDigest":false}: Keys field is not allowed for type notary)"}},
           Case{R"({"imageReferences":["a"],"attestations":[{"predicateType":"p"},)"
                R"({"attestors":[{"entries":[{"certificates":{"cert":"c"}}]}]}]})",
                false,
                {}},
       }) {
    // The root path "p" is what the expected messages begin with; the rest of each path is added
    // on the way down, as in p.attestors[0].entries[1].certificates.
    EXPECT_EQ(Texts(Entry(c.doc).Validate(c.audit, FieldPath("p"))), c.want) << c.doc;
  }
}

}  // namespace
}  // namespace velmora::api::velmora::v1
