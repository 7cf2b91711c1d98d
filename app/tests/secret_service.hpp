// A private Secret Service for tests: a D-Bus session of the test's own
// with gnome-keyring-daemon in it, and secret-tool to look at its items.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/tests/fake_google.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_test {

// A D-Bus session of the test's own with an unlocked keyring in it; both end
// with the test (the bus after four minutes at the latest, the keyring with it).
class SecretService {
 public:
  SecretService() {
    for (const char* tool : {"gnome-keyring-daemon", "dbus-daemon", "secret-tool"}) {
      if (fake_google::run(std::string("command -v ") + tool).empty()) return;
    }
    const std::filesystem::path out = home_.path() / "bus.txt";
    pid_ = fake_google::spawn({"timeout", "240", "dbus-daemon", "--session", "--nofork", "--print-address=1"}, out);
    for (int i = 0; i < 100 && fake_google::slurp(out).find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    address_ = fake_google::slurp(out);
    if (auto nl = address_.find('\n'); nl != std::string::npos) address_.resize(nl);
    fake_google::run(env() +
                     " sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets' >/dev/null 2>&1");
  }
  ~SecretService() { fake_google::stop(pid_); }
  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  std::string env() const {
    return "env HOME='" + home_.path().string() + "' XDG_DATA_HOME='" + (home_.path() / "data").string() +
           "' DBUS_SESSION_BUS_ADDRESS='" + address_ + "'";
  }
  // Waits (up to ten seconds) until the keyring keeps and gives back an item
  // of its own, so a daemon still starting on a loaded machine is ready
  // before the program asks. False when it never is.
  bool wait_ready() const {
    for (int i = 0; i < 100; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fake_google::run("printf ready | " + env() + " secret-tool store --label=probe service bfx-probe 2>/dev/null");
      if (fake_google::run(env() + " secret-tool lookup service bfx-probe 2>/dev/null") == "ready") return true;
    }
    return false;
  }
  // Stores the item the program keeps its Google accounts in, as a sign-in
  // of an earlier run would have left it.
  bool store(const std::string& text) const {
    if (!wait_ready()) return false;
    const std::filesystem::path file = home_.path() / "item.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fake_google::run(env() +
                     " secret-tool store --label=Movra service app.brimcott.framesift account google-drive < '" +
                     file.string() + "' 2>/dev/null");
    std::filesystem::remove(file);
    return lookup() == text;
  }
  std::string lookup() const {
    return fake_google::run(env() +
                            " secret-tool lookup service app.brimcott.framesift account google-drive 2>/dev/null");
  }

 private:
  TempDir home_{"bfx-keyring"};
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace bfx_test
