/*
 * Runs a program under test with its output captured in files, and provides scratch directories.
 * Process spawns the child in its constructor, Wait polls for its exit and remembers the status,
 * and the destructor kills and reaps a child that has not been waited for to its end. TempDir ties
 * a directory's lifetime to a scope, so a Process that writes into one should be declared after it
 * and thus be destroyed first.
 */
#pragma once

// Starting and reaping child processes in tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace velmora::tools::local_apiserver::testing {

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A child whose standard output and error go to files.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::vector<std::string>& extra_env = {})
      : out_(out), err_(err) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // The extra entries go before the inherited ones, so a lookup that scans from the front finds
    // them first when a name occurs twice.
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
      env_text.emplace_back(*e);
    }
    // Pointers are taken only once env_text is complete, since growing the vector could move the
    // strings and leave earlier pointers dangling.
    std::vector<char*> env;
    for (std::string& e : env_text) {
      env.push_back(e.data());
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reads from standard input see end of file at once, so the child cannot block on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The test process may block signals; the child must not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag posix_spawn ignores the mask set above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // The program path is used as given, with no search through PATH. Failure is reported by the
    // return value.
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Process() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void Signal(int sig) const { kill(pid_, sig); }

  // The exit status, or nullopt when the child is still running after `timeout` (it is then
  // killed by the destructor).
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // Death by a signal is reported the way shells do: SIGKILL, number 9, gives 137. The
        // stored value lets later calls return without another waitpid, which would no longer find
        // the child.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // Read afresh on each call, so a running child's output so far can be inspected.
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, which is why the pattern is a mutable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "local-apiserver-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::tools::local_apiserver::testing
