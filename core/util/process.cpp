#include "core/util/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/i18n.hpp"
#include "core/util/file.hpp"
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
void drain(UniqueFd& pipe, std::string& into) {
  std::array<char, 65536> buffer{};
  while (pipe) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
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

// The files exec tries for `program`, in the search path's order (a name
// with a slash is itself), made before the fork: the child may only make
// calls that are safe between fork and exec, and a search allocates.
std::vector<std::string> candidates_of(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', from), folders.size());
    const std::string_view folder = folders.substr(from, colon - from);
    out.push_back(fmt::format("{}/{}", folder.empty() ? std::string_view(".") : folder, program));
    from = colon + 1;
  }
  return out;
}

// What the child needs between its start and exec, all made beforehand.
struct ChildPlan {
  pid_t parent = 0;
  int input = -1, output = -1, errors = -1, report = -1;
  char* const* paths = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

// The child until exec. It shares the program's memory (as the C library's
// own spawn does, so a large program is not copied), while the program's
// thread waits: only async-signal-safe calls, nothing written but its own
// stack. It ends with the program (the parent-death signal), in its own
// process group so the kill at the limit also ends what it started, with
// every signal at its default and none blocked.
int start_child(void* raw) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(raw);
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have ended before the signal was asked for: then the
  // child was already handed to another parent and would outlive it.
  if (::getppid() != plan.parent) ::_exit(127);
  // The program's handlers must not run here (its signals are blocked until
  // they are back at their defaults); ignored ones stay ignored, but SIGPIPE.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    if (sig == SIGPIPE || (now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL)) {
      (void)::sigaction(sig, &plain, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)::setpgid(0, 0);
  int code = 0;
  if (::dup2(plan.input, STDIN_FILENO) < 0 || ::dup2(plan.output, STDOUT_FILENO) < 0 ||
      ::dup2(plan.errors, STDERR_FILENO) < 0) {
    code = errno;
  } else {
    // As exec's own search: a file that is not there or not ours to run
    // passes to the next folder; any other failure ends the search.
    code = ENOENT;
    for (char* const* path = plan.paths; *path; ++path) {
      ::execve(*path, plan.argv, plan.envp);
      const int failed = errno;
      if (failed == EACCES) {
        code = EACCES;
      } else if (failed != ENOENT && failed != ENOTDIR) {
        code = failed;
        break;
      }
    }
  }
  ssize_t sent = 0;
  do {
    sent = ::write(plan.report, &code, sizeof code);
  } while (sent < 0 && errno == EINTR);
  ::_exit(127);
}

// Starts the child on a stack of its own and returns once it has exec'd or
// ended (CLONE_VFORK): its pid, or -1 with the error in `code`.
pid_t spawn_child(ChildPlan& plan, int& code) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    code = errno;
    return -1;
  }
  // Every signal blocked across the start, so none is handled by the
  // program's handlers in the child before it resets them.
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  code = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  return pid;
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
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return not_started(errno);
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_store);
  std::vector<std::string> env_store = child_environment();
  std::vector<char*> envp = pointers(env_store);
  std::vector<std::string> candidates = candidates_of(program);
  if (candidates.empty()) return not_started(ENOENT);
  std::vector<char*> paths = pointers(candidates);
  // The child's exec failure comes back through this pipe (closed by a
  // successful exec), so a missing tool still reads "could not be started".
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return not_started(errno);
  UniqueFd report_read(report_pipe[0]);
  UniqueFd report_write(report_pipe[1]);
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) return not_started(errno);
  UniqueFd input(null_in);

  ChildPlan plan{::getpid(),         input.get(),  out_write.get(), err_write.get(),
                 report_write.get(), paths.data(), argv.data(),     envp.data()};
  const Clock::time_point started = Clock::now();
  int spawn_error = 0;
  const pid_t pid = spawn_child(plan, spawn_error);
  if (pid < 0) return not_started(spawn_error);
  out_write.reset();
  err_write.reset();
  report_write.reset();
  input.reset();
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    (void)wait_for(pid, 0);
    return not_started(code);
  }

  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  // The child's end wakes the poll through its pidfd; without one (an old
  // kernel) the child is asked every 20 ms.
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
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
    add(out_read.get());
    add(err_read.get());
    add(child.get());
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!child) wait = std::min(wait, std::chrono::milliseconds(20));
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
