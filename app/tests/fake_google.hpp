// A fake Google for tests and benchmarks: app/tests/fake_google.py on
// 127.0.0.1 with a TLS certificate of a test authority made here, and its
// plain control port. The fake stops with its owner, and by itself after four
// minutes at the latest.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/temp_dir.hpp"

// Runs a Python script as a child process that plays Google's endpoints over TLS, with a plain
// HTTP port through which tests steer and inspect it. The constructor makes a certificate
// authority and a server certificate, starts the script and waits for it to write its two ports to
// a file. From then on the code under test gets a settings file pointing at the TLS port, while
// the test's own questions go through the control port. All files live in one temporary folder.
// The constructor reports no failure itself, so a test has to look at ready() before it relies on
// the ports.
extern char** environ;

namespace bfx_test::fake_google {

namespace fs = std::filesystem;
using bfx_core::json::Json;

// A file that cannot be opened gives an empty string, not an error.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a command line of the test's own (paths of its temporary folders only).
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives the same empty string as a command that prints nothing.
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

// Starts args[0], looked up in PATH, with its standard output written to the file and its error
// output dropped. Returns the process id, or -1 if it could not be started; the caller has to pass
// the id to stop to reap the child. args must not be empty.
inline pid_t spawn(const std::vector<std::string>& args, const fs::path& output,
                   const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& e : env) environment.push_back(e);
  // The pointers are taken after the last string has been added: a growing vector moves its
  // strings, and pointers taken earlier would dangle.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno. Resetting pid to -1 gives stop
  // a value it ignores.
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Asks the process to end and then waits for it, so no zombie is left and its files are no longer
// in use when this returns.
inline void stop(pid_t pid) {
  // Needed because kill gives 0 and -1 a wider meaning: the caller's process group, or every
  // process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// One plain HTTP/1.1 exchange on 127.0.0.1 (the loopback listener, the
// fake's control port): the whole answer as text.
inline std::string plain_http(std::uint16_t port, const std::string& method, const std::string& target,
                              const std::string& body = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  // Bounds each recv to 20 seconds. A timeout makes recv return -1, which ends the loop with
  // whatever has arrived.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n" +
                              "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    // The control port keeps the connection open: stop once the body is in.
    const auto end = out.find("\r\n\r\n");
    // The headers end at `end`, the body starts 4 bytes later, and 16 is the length of
    // "content-length: ". With `end` at 60 and a length of 5, reading stops at 69 bytes. The
    // `length < end` test keeps the same words inside a body from being taken for the header.
    // Without the header, reading goes on until the peer closes or the timeout strikes.
    if (end != std::string::npos) {
      const auto length = out.find("content-length: ");
      if (length != std::string::npos && length < end) {
        const std::size_t size = std::stoul(out.substr(length + 16));
        if (out.size() >= end + 4 + size) break;
      }
    }
  }
  ::close(fd);
  return out;
}

// An answer without the blank line, such as the empty one after a failed connect, has an empty
// body.
inline std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Google's endpoints as a local fake; stops with the test (and by itself).
class FakeGoogle {
 public:
  FakeGoogle() {
    const std::string d = dir_.path().string();
    // The commands are chained with &&, so the first failure skips the rest. The subjectAltName
    // entry is needed because TLS clients match an IP address against it and not against the
    // common name.
    run("cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=fake-google-ca 2>/dev/null && openssl req -newkey ec -pkeyopt "
        "ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in server.csr -CA ca.pem -CAkey "
        "ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null");
    pid_ = spawn({"python3", bfx_test::source_path("app/tests/fake_google.py").string(), d, "--lifetime", "240"},
                 dir_.path() / "fake.out");
    // Waits at most 200 times 50 ms, ten seconds in all, for the script to write its ports.
    for (int i = 0; i < 200 && !fs::exists(dir_.path() / "ports.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the file is missing or does not parse, both ports stay 0 and ready() answers false.
    auto ports = bfx_core::json::parse(slurp(dir_.path() / "ports.json"));
    if (ports) {
      api_ = (*ports)["api"].get<std::uint16_t>();
      control_ = (*ports)["control"].get<std::uint16_t>();
    }
  }
  // The destructor body runs before the members are destroyed, so the process has ended by the
  // time dir_ goes.
  ~FakeGoogle() { stop(pid_); }
  bool ready() const { return api_ != 0; }

  // The settings file bfx-headless reads; `extra` adds or replaces keys.
  fs::path settings(Json extra = Json::object()) const {
    const std::string base = "https://127.0.0.1:" + std::to_string(api_);
    // Each entry but "auth" that holds an address points at the fake. Passing {"retryBaseMs", 5}
    // as extra replaces the 20, and an unknown key is added.
    Json out = {{"clientId", "123456789012-test.apps.example"},
                {"clientSecret", "test-secret"},
                {"auth", "https://accounts.example/o/oauth2/v2/auth"},
                {"token", base + "/token"},
                {"revoke", base + "/revoke"},
                {"base", base + "/drive/v3"},
                {"upload", base + "/upload/drive/v3"},
                {"caFile", (dir_.path() / "ca.pem").string()},
                {"retryBaseMs", 20},
                {"signInSeconds", 60}};
    for (auto& [k, v] : extra.items()) out[k] = v;
    // Each call writes a new file, drive-1.json, then drive-2.json, so settings handed out earlier
    // stay as they were.
    const fs::path path = dir_.path() / ("drive-" + std::to_string(++files_) + ".json");
    std::ofstream(path) << out.dump();
    return path;
  }

  // Gives null when the connection fails or the answer is not JSON. The default body is sent as
  // the four characters "null", even with GET.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const {
    auto parsed = bfx_core::json::parse(body_of(plain_http(control_, method, path, body.dump())));
    return parsed ? *parsed : Json(nullptr);
  }
  Json log() const { return control("GET", "/log"); }
  Json files() const { return control("GET", "/files"); }
  // Fetches the log anew on each call and keeps its order. The path is matched by its beginning,
  // so "/token" also finds "/token?x=1".
  std::vector<Json> requests(const std::string& method, const std::string& path_start) const {
    std::vector<Json> out;
    for (const auto& entry : log()) {
      if (entry["method"] == method && entry["path"].get<std::string>().starts_with(path_start)) out.push_back(entry);
    }
    return out;
  }

 private:
  TempDir dir_{"bfx-fake-google"};
  pid_t pid_ = -1;
  std::uint16_t api_ = 0;
  std::uint16_t control_ = 0;
  // Mutable so that the const settings() can number its files.
  mutable int files_ = 0;
};

}  // namespace bfx_test::fake_google
