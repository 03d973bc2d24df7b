#include "platform/kube/file_util.h"

#include <fcntl.h>
#include <openssl/evp.h>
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

namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsBlank(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  // The kubeconfig's form is looser than OpenSSL's block decoder takes: blanks anywhere, padding
  // optional. The characters are gathered and padded here, and OpenSSL decodes them.
  std::string chars;
  chars.reserve(text.size() + 3);
  size_t padding = 0;
  for (char c : text) {
    if (IsBase64Char(c) && padding == 0) {
      chars.push_back(c);
    } else if (c == '=') {
      ++padding;
    } else if (!IsBlank(c)) {
      return Fail(Error("illegal base64 data"));
    }
  }
  const size_t rest = chars.size() % 4;
  if (rest == 1 || padding > 2) {
    return Fail(Error("illegal base64 data"));
  }
  const size_t size = chars.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1);
  chars.append(rest == 0 ? 0 : 4 - rest, '=');
  std::string out(chars.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(chars.data()),
                      static_cast<int>(chars.size())) < 0) {
    return Fail(Error("illegal base64 data"));
  }
  out.resize(size);
  return out;
}

}  // namespace velmora::platform::kube::internal
