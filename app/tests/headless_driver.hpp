// Drives a bfx-headless process for integration tests: a temporary home,
// one request line at a time, replies matched by id, events collected.
//
//   bfx_test::Headless app;                       // starts bfx-headless on a fresh home
//   auto reply = app.command("create_project", {{"name", "Wedding"}});
//   EXPECT_EQ(reply["ok"]["name"], "Wedding");
//   auto media = app.request({{"media", "bfx://localhost/thumb/" + uuid + "/1"}});
//   EXPECT_EQ(app.finish(), 0);                   // end of input: the exit at once, status 0
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/test_support.hpp"

extern char** environ;

namespace bfx_test {

class Headless {
 public:
  using Json = bfx_core::json::Json;

  // Starts the program with HOME set to `home` and the XDG folders unset;
  // `extra` adds or replaces environment variables. With `honour_permissions`
  // a test run as root starts the program without the capabilities that
  // override file modes, so an unreadable file is unreadable to it too.
  // `program` runs another copy of bfx-headless (one in a program folder).
  explicit Headless(std::filesystem::path home = {}, std::map<std::string, std::string> extra = {},
                    bool honour_permissions = false, std::string program = bfx_test::built_file("bfx-headless")) {
    if (home.empty()) {
      own_home_ = std::make_unique<TempDir>();
      home = own_home_->path();
    }
    home_ = home;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name.starts_with("XDG_") || extra.count(name)) continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    // No run reaches out on its own: the automatic update check waits a day
    // and would ask this machine only (a test of updates names its own).
    if (!extra.count("BFX_UPDATE_TEST"))
      env.push_back("BFX_UPDATE_TEST=" + bfx_test::source_path("app/tests/updates_off.json").string());
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stderr_path_ = home / "headless-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{program};
    if (honour_permissions && ::geteuid() == 0) {
      args = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--", program};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (spawned != 0) throw std::runtime_error("could not start bfx-headless");
  }

  ~Headless() {
    if (pid_ > 0) {
      if (to_child_ >= 0) ::close(to_child_);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (from_child_ >= 0) ::close(from_child_);
  }

  const std::filesystem::path& home() const { return home_; }
  // The program's process id (for a look at its open sockets in /proc).
  pid_t pid() const { return pid_; }

  // Sends one request (an "id" is added) and returns its reply; events seen
  // meanwhile are kept.
  Json request(Json line) {
    const std::int64_t id = ++next_id_;
    line["id"] = id;
    send_raw(bfx_core::json::dump(line));
    return wait_reply(id);
  }
  Json command(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    return request(Json{{"window", window}, {"command", name}, {"args", std::move(args)}});
  }
  void send_raw(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("could not write to bfx-headless");
    }
  }
  // The next line that is not an event (for requests without an id).
  Json next_answer() {
    for (;;) {
      Json line = read_line();
      if (!line.contains("event") && !line.contains("desktop") && !line.contains("dialog")) return line;
    }
  }
  // Reads lines until an event of the name arrived (or returns the one seen).
  Json wait_event(const std::string& name) {
    for (;;) {
      for (const auto& e : events_) {
        if (e["event"] == name) return e;
      }
      read_line();
    }
  }
  const std::vector<Json>& events() const { return events_; }
  // The reports of one job of the kind ("export", "ai-download" …) up to its
  // end ("finished" or "failed"). `poke`, a command that changes nothing,
  // reads the events that came meanwhile, so a job quiet for long is waited
  // out without the read's time limit.
  std::vector<Json> job_reports(const std::string& kind, const Json& job, const std::string& poke = "app_info") {
    for (;;) {
      std::vector<Json> out;
      for (const auto& e : events_) {
        if (e["event"] == kind && e["payload"]["jobId"] == job) out.push_back(e["payload"]);
      }
      if (!out.empty() && out.back()["type"] != "progress") return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)command(poke);
    }
  }
  const std::vector<Json>& desktop() const { return desktop_; }
  // Sends a command without waiting for its reply (a sign-in waits for the
  // browser meanwhile); reply_to gives the reply later.
  std::int64_t send_command(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    const std::int64_t id = ++next_id_;
    send_raw(bfx_core::json::dump(Json{{"window", window}, {"command", name}, {"args", std::move(args)}, {"id", id}}));
    return id;
  }
  Json reply_to(std::int64_t id) { return wait_reply(id); }
  // Reads until the desktop was asked for the `index`-th time (from 0).
  Json wait_desktop(std::size_t index) {
    while (desktop_.size() <= index) read_line();
    return desktop_[index];
  }
  // The file dialogs the program showed: {"kind","title","filters","answer"}.
  std::vector<Json> dialogs() const {
    std::vector<Json> out;
    for (const auto& line : dialogs_) out.push_back(line["dialog"]);
    return out;
  }

  // Ends the process at once, as a crash or a power cut would.
  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(to_child_);
    to_child_ = -1;
  }

  // Ends the input and returns the exit status (-1 when killed by a signal).
  // The end of input is the window's Quit: the exit begins at once and
  // cancels the jobs, so a reply the test needs is waited for before.
  int finish() {
    ::close(to_child_);
    to_child_ = -1;
    // Whatever is still written is read to the end.
    for (;;) {
      auto line = try_read_line();
      if (!line) break;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string stderr_text() const {
    std::ifstream in(stderr_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  Json wait_reply(std::int64_t id) {
    for (;;) {
      if (auto seen = replies_.find(id); seen != replies_.end()) {
        Json line = std::move(seen->second);
        replies_.erase(seen);
        return line;
      }
      read_line();
    }
  }
  Json read_line() {
    auto line = try_read_line();
    if (!line) throw std::runtime_error("bfx-headless ended early: " + stderr_text());
    return *line;
  }
  std::optional<Json> try_read_line() {
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string text = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto parsed = bfx_core::json::parse(text);
        if (!parsed) throw std::runtime_error("not a JSON line: " + text);
        if (parsed->contains("event")) events_.push_back(*parsed);
        if (parsed->contains("desktop")) desktop_.push_back(*parsed);
        if (parsed->contains("dialog")) dialogs_.push_back(*parsed);
        if (parsed->contains("id") && (*parsed)["id"].is_number_integer()) {
          replies_[(*parsed)["id"].get<std::int64_t>()] = *parsed;
        }
        return *parsed;
      }
      pollfd p{from_child_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("bfx-headless did not answer in time");
      char chunk[65536];
      const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::unique_ptr<TempDir> own_home_;
  std::filesystem::path home_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::int64_t next_id_ = 0;
  std::vector<Json> events_;
  std::vector<Json> desktop_;
  std::vector<Json> dialogs_;
  std::map<std::int64_t, Json> replies_;  // replies read while waiting for something else
};

// Runs one INSERT with its values (texts and integers, bound in order) and
// gives the new row's id; a failure fails the test.
inline std::int64_t insert_row(bfx_core::db::Database& db, const std::string& sql, const bfx_core::json::Json& values) {
  auto id = db.write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
    auto stmt = tx.prepare(sql);
    if (!stmt) return bfx_core::fail(stmt.error());
    int i = 0;
    for (const auto& v : values) {
      if (v.is_string())
        stmt->bind(++i, v.get<std::string>());
      else
        stmt->bind(++i, v.get<std::int64_t>());
    }
    if (auto ok = stmt->run(); !ok) return bfx_core::fail(ok.error());
    return tx.last_insert_rowid();
  });
  EXPECT_TRUE(id) << id.error().to_string();
  return id ? *id : 0;
}

// The message of a reply's error: the text alone for a window refused, the
// error's "message" otherwise; a reply without one says so with the reply.
inline std::string error_message(const bfx_core::json::Json& reply) {
  if (reply.contains("error") && reply["error"].is_string()) return reply["error"].get<std::string>();
  if (!reply.contains("error") || !reply["error"].is_object() || !reply["error"].contains("message")) {
    return "(no error message) " + bfx_core::json::dump(reply);
  }
  return reply["error"]["message"].get<std::string>();
}

}  // namespace bfx_test
