/*
 * Builds the image verification cache client from the flag settings and gives it the same logger
 * that announces the setup.
 */
#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/image/verification/cache/cache.h"

namespace velmora::cmd::internal {

std::shared_ptr<pkg::image::verification::cache::Client> setupImageVerifyCache(
    const pkg::logging::Logger& logger) {
  namespace cache = pkg::image::verification::cache;
  const FlagSettings& s = Settings();
  const auto log = logger.WithName("image-verify-cache")
                       .WithValues("enabled", s.imageVerifyCacheEnabled, "maxsize",
                                   s.imageVerifyCacheMaxSize, "ttl", s.imageVerifyCacheTTLDuration);
  log.V(2).Info("setup image verify cache...");
  // The enable flag is handed on instead of being tested here, so a client is created even with
  // the cache switched off.
  auto client =
      cache::New({cache::WithLogger(log), cache::WithCacheEnableFlag(s.imageVerifyCacheEnabled),
                  cache::WithMaxSize(s.imageVerifyCacheMaxSize),
                  cache::WithTTLDuration(s.imageVerifyCacheTTLDuration)});
  // The dereference below relies on checkError not returning when given an error.
  if (!client) {
    checkError(log, client.error(), "failed to create image verify cache client");
  }
  return std::move(*client);
}

}  // namespace velmora::cmd::internal
