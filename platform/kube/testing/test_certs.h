#pragma once

#include <string>
#include <vector>

namespace velmora::platform::kube::testing {

struct PemPair {
  std::string cert;
  std::string key;
};

// A throwaway certificate authority with a server and a client certificate it signed, made
// fresh for each test run (EC P-256, valid for a day).
struct TestPKI {
  PemPair ca;
  PemPair server;  // SANs: the given names (IP addresses and DNS names)
  PemPair client;  // CN "test-client"

  static TestPKI Generate(const std::vector<std::string>& server_names = {"127.0.0.1",
                                                                          "localhost"});
};

}  // namespace velmora::platform::kube::testing
