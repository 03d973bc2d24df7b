#pragma once

#include <map>
#include <memory>
#include <string>

#include "pkg/registryclient/testing/testing.h"
#include "platform/kube/transport.h"
#include "sdk/extensions/imagedataloader/providers.h"

namespace velmora::sdk::extensions::imagedataloader::testing {

// An environment of the given values only.
inline Getenv Env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

// A transport that reaches every name through the proxy, trusting the test authority.
inline std::shared_ptr<platform::kube::Transport> Through(
    const pkg::registryclient::testing::ConnectProxy& proxy) {
  platform::kube::RestConfig config;
  config.proxy_url = proxy.url();
  config.tls.ca_file = pkg::registryclient::testing::TestPKI().ca_file;
  return platform::kube::NewTransport(config).value();
}

}  // namespace velmora::sdk::extensions::imagedataloader::testing
