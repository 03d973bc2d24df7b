#include "platform/kube/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Result<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') {
      return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
      return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
      return c - '0' + 52;
    }
    if (c == '+') {
      return 62;
    }
    if (c == '/') {
      return 63;
    }
    return -1;
  };
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      continue;
    }
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = value(c);
    if (v < 0 || padding > 0) {
      return Fail(Error("illegal base64 data"));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6 || padding > 2) {
    return Fail(Error("illegal base64 data"));
  }
  return out;
}

}  // namespace velmora::platform::kube::internal
