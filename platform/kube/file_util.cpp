#include "platform/kube/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmora::platform::kube::internal {

Result<std::string> ReadFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer cannot hang; anything but a regular file
  // (a device such as /dev/zero, a directory) is refused before a byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Fail(Error::Format("open {}: {}", path, std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error err = Error::Format("stat {}: {}", path, std::strerror(errno));
    ::close(fd);
    return Fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error::Format("read {}: not a regular file", path));
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      Error err = Error::Format("read {}: {}", path, std::strerror(errno));
      ::close(fd);
      return Fail(err);
    }
    if (n == 0) {
      break;
    }
    if (out.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      return Fail(
          Error::Format("read {}: file is larger than the limit of {} bytes", path, kMaxFileBytes));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// The value of each base64 character; kSkip for the blanks that may break lines, kPad for '=',
// kBad for everything else.
constexpr uint8_t kSkip = 0xfd;
constexpr uint8_t kPad = 0xfe;
constexpr uint8_t kBad = 0xff;
constexpr std::array<uint8_t, 256> kBase64Values = [] {
  std::array<uint8_t, 256> values{};
  values.fill(kBad);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  for (char c : {'\n', '\r', ' ', '\t'}) {
    values[static_cast<unsigned char>(c)] = kSkip;
  }
  values['='] = kPad;
  return values;
}();

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  // Written in place into a buffer of the largest size the text can give, then cut to size: a
  // certificate is a few thousand characters, decoded at every start.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t n = 0;
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    const uint8_t v = kBase64Values[static_cast<unsigned char>(c)];
    if (v < 64) {
      if (padding > 0) {
        return Fail(Error("illegal base64 data"));
      }
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out[n++] = static_cast<char>((acc >> bits) & 0xFF);
      }
    } else if (v == kPad) {
      ++padding;
    } else if (v == kBad) {
      return Fail(Error("illegal base64 data"));
    }
  }
  if (bits >= 6 || padding > 2) {
    return Fail(Error("illegal base64 data"));
  }
  out.resize(n);
  return out;
}

}  // namespace velmora::platform::kube::internal
