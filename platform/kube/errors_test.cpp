/*
 * Checks that HTTP responses and Status objects become errors of the right kind, with the right
 * message, code and retry delay. The table tests build a response, pass it to ErrorFromResponse
 * and hand the result to ExpectOnly, which runs the whole kKinds table on it, so an error that
 * answers to two kinds fails just like one that answers to none.
 */
#include "platform/kube/errors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::platform::kube {
namespace {

using nlohmann::json;

// The code goes into both the HTTP status and the body, and the details name an object "x", so
// that a test can see the nested fields being decoded.
HttpResponse StatusResponse(int code, std::string_view reason, std::string_view message) {
  json status = {{"kind", "Status"},
                 {"apiVersion", "v1"},
                 {"status", "Failure"},
                 {"reason", reason},
                 {"message", message},
                 {"code", code},
                 {"details", {{"name", "x"}, {"kind", "pods"}}}};
  return HttpResponse{code, {}, status.dump()};
}

struct KindTest {
  const char* name;
  bool (*test)(const Error&);
};

// Each name is spelled like the reason string the server sends, since ExpectOnly compares it with
// the reason or kind of the test case.
const KindTest kKinds[] = {
    {"NotFound", IsNotFound},
    {"AlreadyExists", IsAlreadyExists},
    {"Conflict", IsConflict},
    {"Forbidden", IsForbidden},
    {"Unauthorized", IsUnauthorized},
    {"TooManyRequests", IsTooManyRequests},
    {"Gone", IsGone},
    {"Expired", IsResourceExpired},
    {"ServerTimeout", IsServerTimeout},
};

// Exactly the test of the response's kind answers true, also through wrapping.
void ExpectOnly(const Error& err, std::string_view kind) {
  // Putting the error second in a join, under a further wrap, makes the tests search past an
  // unrelated error to find the status.
  Error wrapped = Wrap(Join({Error("other"), err}), "outer");
  for (const KindTest& k : kKinds) {
    EXPECT_EQ(k.test(err), kind == k.name) << k.name << " for " << kind;
    EXPECT_EQ(k.test(wrapped), kind == k.name) << k.name << " (wrapped) for " << kind;
  }
}

TEST(ErrorsTest, StatusBodiesDecodeIntoKinds) {
  struct Case {
    int code;
    const char* reason;
  };
  // 409 and 410 each occur with two reasons, so these cases pass only if the reason is preferred
  // to the code.
  for (const Case& c :
       {Case{404, "NotFound"}, Case{409, "AlreadyExists"}, Case{409, "Conflict"},
        Case{403, "Forbidden"}, Case{401, "Unauthorized"}, Case{429, "TooManyRequests"},
        Case{410, "Gone"}, Case{410, "Expired"}, Case{500, "ServerTimeout"}}) {
    Error err = ErrorFromResponse(StatusResponse(c.code, c.reason, "pods \"x\" says no"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "pods \"x\" says no");
    ASSERT_TRUE(err.api_status());
    EXPECT_EQ(err.api_status()->code, c.code);
    EXPECT_EQ(err.api_status()->name, "x");
    ExpectOnly(err, c.reason);
  }
}

TEST(ErrorsTest, BareStatusCodesStillHaveKinds) {
  struct Case {
    int code;
    const char* kind;
  };
  // With no Status body the code alone decides: 409 must be Conflict and not AlreadyExists, 410
  // Gone and not Expired.
  for (const Case& c :
       {Case{404, "NotFound"}, Case{409, "Conflict"}, Case{403, "Forbidden"},
        Case{401, "Unauthorized"}, Case{429, "TooManyRequests"}, Case{410, "Gone"}}) {
    Error err =
        ErrorFromResponse(HttpResponse{c.code, {}, "<html>oops</html>"}, {"get", "pods", "web"});
    ExpectOnly(err, c.kind);
  }
  Error nf = ErrorFromResponse(HttpResponse{404, {}, ""}, {"get", "pods", "web"});
  EXPECT_EQ(nf.message(), "the server could not find the requested resource (get pods web)");
  EXPECT_TRUE(velmora::IsNotFound(nf));
}

TEST(ErrorsTest, RetryAfterIsKept) {
  // The lower-case name checks that the header is found whatever its case.
  HttpResponse response{429, {{"retry-after", "7"}}, ""};
  Error err = ErrorFromResponse(response);
  EXPECT_EQ(err.api_status()->retry_after_seconds, 7);
  // This Status body has no retryAfterSeconds, so the 3 has to come from the header.
  HttpResponse with_status = StatusResponse(429, "TooManyRequests", "slow down");
  with_status.headers = {{"Retry-After", "3"}};
  EXPECT_EQ(ErrorFromResponse(with_status).api_status()->retry_after_seconds, 3);
}

TEST(ErrorsTest, StatusObjects) {
  EXPECT_FALSE(ErrorFromStatus(json{{"kind", "Status"}, {"status", "Success"}}));
  Error expired = ErrorFromStatus(json{{"kind", "Status"},
                                       {"status", "Failure"},
                                       {"reason", "Expired"},
                                       {"code", 410},
                                       {"message", "too old resource version"}});
  EXPECT_TRUE(IsResourceExpired(expired));
  EXPECT_EQ(expired.message(), "too old resource version");
  EXPECT_TRUE(ErrorFromStatus(json("not an object")));
  // An error without an API status has no kind, whatever its text.
  EXPECT_FALSE(IsNotFound(Error("plain")));
}

}  // namespace
}  // namespace velmora::platform::kube
