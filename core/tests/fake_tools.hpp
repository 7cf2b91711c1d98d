// Stand-in command-line tools for tests: shell scripts in a temporary folder
// put first on PATH for the life of the object, so code that runs a tool by
// name finds the stand-in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/tests/temp_dir.hpp"

namespace bfx_test {

class FakeTools {
 public:
  FakeTools() {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeTools() { ::setenv("PATH", old_path_.c_str(), 1); }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }

  // A tool whose body is the given shell script (after "#!/bin/sh").
  std::filesystem::path add(const std::string& name, const std::string& body) const {
    const std::filesystem::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // The text of a file the tools wrote in the folder (empty when missing).
  std::string read(const std::string& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir dir_{"bfx-tools"};
  std::string old_path_;
};

}  // namespace bfx_test
