#include "core/util/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

extern char** environ;

namespace bfx_core::util {

namespace {

// Output past this is read and dropped: a runaway tool cannot fill memory.
constexpr std::size_t kOutputCap = 16u << 20;

std::string tool_text(std::string en, std::string id, const std::string& a) {
  return fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), a);
}

std::string tool_text(std::string en, std::string id, const std::string& a, const std::string& b) {
  return fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), a, b);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

// The environment of the child: ours with the locale forced to C.
std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=") || entry.starts_with("LANG=")) continue;
    out.emplace_back(entry);
  }
  out.emplace_back("LC_ALL=C");
  out.emplace_back("LANG=C");
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads what the pipe holds now; closes it at its end or on an error.
void drain(Fd& pipe, std::string& into) {
  std::array<char, 65536> buffer{};
  while (pipe.open()) {
    const ssize_t n = ::read(pipe.fd, buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = kOutputCap - std::min(kOutputCap, into.size());
      into.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    pipe.reset();
  }
}

// The child's wait status; -1 while it runs (with WNOHANG). A child someone
// else reaped reads as exit status 255, never as success.
int wait_for(pid_t pid, int options) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, options);
    if (got == pid) return status;
    if (got == 0) return -1;
    if (errno != EINTR) return 255 << 8;
  }
}

}  // namespace

bool Ran::succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string Ran::ending() const {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return name ? fmt::format("signal {} (SIG{})", WTERMSIG(status), name) : fmt::format("signal {}", WTERMSIG(status));
  }
  return fmt::format("wait status {}", status);
}

Result<Ran> run_tool(const std::string& program, const std::vector<std::string>& args, std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto not_started = [&](int code) {
    return std::unexpected(CoreError::other(tool_text("{} could not be started: {}", "{} tidak dapat dijalankan: {}",
                                                      program, error::SystemError::from_errno(code).user_text())));
  };
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return not_started(errno);
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return not_started(errno);
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  // Its own process group, so the kill at the limit also ends what the tool
  // started; signals blocked on our threads are not the tool's business.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_store);
  std::vector<std::string> env_store = child_environment();
  std::vector<char*> envp = pointers(env_store);
  pid_t pid = 0;
  const Clock::time_point started = Clock::now();
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return not_started(spawned);

  ::fcntl(out_read.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.fd, F_SETFL, O_NONBLOCK);
  // The child's end wakes the poll through its pidfd; without one (an old
  // kernel) the child is asked every 20 ms.
  Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const Clock::time_point deadline = started + limit;
  Ran ran;
  bool ended = false;
  while (!ended) {
    const auto now = Clock::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      (void)wait_for(pid, 0);  // reaped; its status no longer matters
      return std::unexpected(
          CoreError::other(tool_text("{} did not answer in time", "{} tidak menjawab tepat waktu", program)));
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    const auto add = [&](int fd) {
      if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    };
    add(out_read.fd);
    add(err_read.fd);
    add(child.fd);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!child.open()) wait = std::min(wait, std::chrono::milliseconds(20));
    if (::poll(fds.data(), count, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      ::usleep(1000);
    }
    drain(out_read, ran.output);
    drain(err_read, ran.errors);
    const int status = wait_for(pid, WNOHANG);
    if (status != -1) {
      ran.status = status;
      ended = true;
    }
  }
  // What the tool wrote before it ended is in the pipes; a descendant still
  // holding them open does not keep us waiting.
  drain(out_read, ran.output);
  drain(err_read, ran.errors);
  return ran;
}

Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::nanoseconds limit) {
  auto ran = run_tool(program, args, limit);
  if (!ran) return std::unexpected(ran.error());
  if (ran->succeeded()) return to_valid_utf8(ran->output);
  std::string message(trim_white_space(to_valid_utf8(ran->errors)));
  if (message.empty()) message = fmt::format("{}: {}", program, ran->ending());
  return fail(CoreError::other(std::move(message)));
}

}  // namespace bfx_core::util
