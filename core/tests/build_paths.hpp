// Where the tests and benchmarks find the source tree and the programs and
// libraries the build made. No path is compiled in: an object then does not
// depend on the folder it was built in, and the compiler cache serves a clone
// in another folder. The build writes the paths to `bfx-test-paths` at the top
// of its folder, found above the running program; BFX_SOURCE_DIR and
// BFX_BUILT_<TARGET> (upper case, '-' as '_') in the environment override it.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace bfx_test {

namespace build_paths_detail {

inline constexpr std::string_view kFileName = "bfx-test-paths";

// The `name=path` lines of the nearest bfx-test-paths above this program.
inline const std::map<std::string, std::string>& recorded() {
  static const std::map<std::string, std::string> lines = [] {
    std::map<std::string, std::string> found;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return found;
    for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      std::ifstream in(dir / kFileName);
      if (in) {
        for (std::string line; std::getline(in, line);) {
          if (const auto eq = line.find('='); eq != std::string::npos) found[line.substr(0, eq)] = line.substr(eq + 1);
        }
        break;
      }
      if (dir == dir.root_path()) break;
    }
    return found;
  }();
  return lines;
}

inline std::string lookup(const std::string& key, const std::string& variable) {
  if (const char* env = std::getenv(variable.c_str()); env && *env) return env;
  const auto& lines = recorded();
  if (auto it = lines.find(key); it != lines.end() && !it->second.empty()) return it->second;
  throw std::runtime_error("neither " + variable + " nor a " + std::string(kFileName) +
                           " above this program (written by the build) names `" + key +
                           "`: run the program from its build folder or set " + variable);
}

}  // namespace build_paths_detail

// A file of the source tree, by its path relative to the tree's root.
inline std::filesystem::path source_path(std::string_view relative) {
  return std::filesystem::path(build_paths_detail::lookup("source", "BFX_SOURCE_DIR")) / relative;
}

// The file a target of the build made (a program or a shared library).
inline std::filesystem::path built_file(const std::string& target) {
  std::string variable = "BFX_BUILT_";
  for (char c : target) variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return build_paths_detail::lookup(target, variable);
}

}  // namespace bfx_test
