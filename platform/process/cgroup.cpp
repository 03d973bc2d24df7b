/*
 * Finds the CPU and memory limits of the process by reading control group files, in both the v1
 * and the v2 layout. A limit query first tells the layout apart, then resolves the controller's
 * directory from proc/self/cgroup and parses the value stored there. A missing directory or file
 * and an unlimited setting both give an empty optional, while content that does not parse is an
 * error. Total memory comes from proc/meminfo and is either a number or an error. Nothing is
 * cached, so each call reads the files anew.
 */
#include "platform/process/cgroup.h"

#include <fmt/core.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::platform::process {

namespace {

namespace fs = std::filesystem;

// Nothing means the file could not be opened; an empty file gives an empty string. The stream is
// copied to its end because files under proc report a size of zero.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.pop_back();
  }
  size_t start = s.find_first_not_of(" \t\n");
  return start == std::string::npos ? std::string() : s.substr(start);
}

// The whole text must be one number: "100000" parses, while "", "100000\n" and a value beyond
// int64 give nothing, so callers strip whitespace first. A minus sign is accepted, which the v1
// quota of -1 needs.
std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// Limits at or above this are the kernel's way of saying "unlimited" in cgroup v1.
constexpr uint64_t kUnlimitedV1 = uint64_t{1} << 62;

}  // namespace

bool CGroup::IsV2() const {
  return fs::exists(fs::path(root_) / "sys/fs/cgroup/cgroup.controllers");
}

std::optional<std::string> CGroup::ControllerDir(const std::string& controller) const {
  // Lines of /proc/self/cgroup: "hierarchy-ID:controller-list:path"; v2 has "0::path".
  auto text = ReadFile((fs::path(root_) / "proc/self/cgroup").string());
  std::string rel;
  std::string mount;
  if (text) {
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      // Splitting at the first two colons leaves a path that itself contains a colon whole.
      size_t a = line.find(':');
      size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) {
        continue;
      }
      std::string controllers = line.substr(a + 1, b - a - 1);
      std::string path = line.substr(b + 1);
      // An empty controller asks for the v2 line, the one with an empty controller list. Lines
      // that name controllers are passed over, as they can appear beside it.
      if (controller.empty()) {
        if (controllers.empty()) {
          rel = path;
          mount = "sys/fs/cgroup";
          break;
        }
        continue;
      }
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ',')) {
        if (name == controller) {
          rel = path;
          // The v1 directory is named after the whole list, not the controller that matched:
          // "5:cpu,cpuacct:/docker/abc" leads to sys/fs/cgroup/cpu,cpuacct/docker/abc.
          mount = "sys/fs/cgroup/" + controllers;
        }
      }
      if (!mount.empty()) {
        break;
      }
    }
  }
  // No line matched or the file was unreadable: try the conventional directory. rel is still empty
  // then, so the mount itself is the candidate.
  if (mount.empty()) {
    mount = controller.empty() ? "sys/fs/cgroup" : "sys/fs/cgroup/" + controller;
  }
  // Inside a cgroup namespace the listed path may not exist below the mount: use the mount.
  fs::path base = fs::path(root_) / mount;
  // relative_path drops the leading slash; joining an absolute path would discard base and leave
  // the configured root.
  fs::path dir = base / fs::path(rel).relative_path();
  if (!rel.empty() && fs::is_directory(dir)) {
    return dir.string();
  }
  if (fs::is_directory(base)) {
    return base.string();
  }
  return std::nullopt;
}

Result<std::optional<double>> CGroup::CPUQuota() const {
  if (IsV2()) {
    auto dir = ControllerDir("");
    if (!dir) {
      return std::optional<double>();
    }
    auto text = ReadFile(*dir + "/cpu.max");
    if (!text) {
      return std::optional<double>();
    }
    std::istringstream fields(Trim(*text));
    std::string quota;
    // Stays in force when the file holds the quota alone, because extracting at the end of the
    // stream leaves the string unchanged: "50000" gives 0.5.
    std::string period = "100000";
    fields >> quota >> period;
    if (quota == "max") {
      return std::optional<double>();
    }
    auto q = ParseInt(quota);
    auto p = ParseInt(period);
    if (!q || !p || *p <= 0) {
      return Fail(Error::Format("invalid cpu.max content {:?}", Trim(*text)));
    }
    return std::optional<double>(static_cast<double>(*q) / static_cast<double>(*p));
  }
  auto dir = ControllerDir("cpu");
  if (!dir) {
    return std::optional<double>();
  }
  auto quota_text = ReadFile(*dir + "/cpu.cfs_quota_us");
  auto period_text = ReadFile(*dir + "/cpu.cfs_period_us");
  if (!quota_text || !period_text) {
    return std::optional<double>();
  }
  auto q = ParseInt(Trim(*quota_text));
  auto p = ParseInt(Trim(*period_text));
  if (!q || !p || *p <= 0) {
    return Fail(Error::Format("invalid CPU quota {:?} / period {:?}", Trim(*quota_text),
                              Trim(*period_text)));
  }
  // A negative quota, -1 in practice, is how v1 says unlimited. The test follows the parse check,
  // so unreadable content is still an error.
  if (*q < 0) {
    return std::optional<double>();
  }
  return std::optional<double>(static_cast<double>(*q) / static_cast<double>(*p));
}

Result<std::optional<uint64_t>> CGroup::MemoryLimit() const {
  const bool v2 = IsV2();
  auto dir = ControllerDir(v2 ? "" : "memory");
  if (!dir) {
    return std::optional<uint64_t>();
  }
  auto text = ReadFile(*dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  if (!text) {
    return std::optional<uint64_t>();
  }
  std::string value = Trim(*text);
  if (value == "max") {
    return std::optional<uint64_t>();
  }
  auto n = ParseInt(value);
  // Negative values must be rejected before the cast below, which would turn them into huge
  // numbers that pass for unlimited.
  if (!n || *n < 0) {
    return Fail(Error::Format("invalid memory limit {:?}", value));
  }
  if (static_cast<uint64_t>(*n) >= kUnlimitedV1) {
    return std::optional<uint64_t>();
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(*n));
}

Result<uint64_t> CGroup::SystemMemory() const {
  const std::string path = (fs::path(root_) / "proc/meminfo").string();
  auto text = ReadFile(path);
  if (!text) {
    return Fail(Error::Format("cannot read {}", path));
  }
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // The 9 skips the label "MemTotal:". A value of 2048 kB returns 2097152; a label without a
    // number is passed over and ends in the error below.
    if (line.rfind("MemTotal:", 0) == 0) {
      std::istringstream fields(line.substr(9));
      uint64_t kb = 0;
      std::string unit;
      if (fields >> kb) {
        return kb * 1024;
      }
    }
  }
  return Fail(Error::Format("no MemTotal in {}", path));
}

}  // namespace velmora::platform::process
