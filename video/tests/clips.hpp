// Clips made by the ffmpeg command (a test package) from its synthetic
// sources, and a runner that captures a command's output.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "video/tests/fixtures.hpp"

namespace bfx_video_test {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a fixed command line of the tests (no outside input reaches it).
inline CommandRun run(const std::string& command) {
  CommandRun r;
  const std::filesystem::path err_file =
      std::filesystem::temp_directory_path() /
      ("bfx-video-err-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&r)));
  const std::string full = command + " 2>" + err_file.string();
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto bytes = read_file(err_file);
  r.err.assign(bytes.begin(), bytes.end());
  std::error_code ec;
  std::filesystem::remove(err_file, ec);
  return r;
}

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// testsrc2 video and a sine (or the given audio source) through ffmpeg.
inline std::filesystem::path make_clip(const TempDir& dir, const std::string& name, const std::string& args,
                                       const std::string& video = "testsrc2=size=1280x720:rate=25",
                                       const std::string& audio = "sine=frequency=440:sample_rate=48000",
                                       double seconds = 4) {
  const auto path = dir.path() / name;
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + video;
  if (!audio.empty()) cmd += " -f lavfi -i " + audio;
  cmd += " -t " + std::to_string(seconds) + " " + args + " " + quote(path);
  const CommandRun r = run(cmd);
  if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + cmd + "\n" + r.err);
  return path;
}

// The md5 column of each line of ffmpeg's framemd5 output for one stream.
inline std::vector<std::string> frame_md5s(const std::filesystem::path& clip, const std::string& map = "0:v") {
  const CommandRun r = run("ffmpeg -nostdin -v error -i " + quote(clip) + " -map " + map + " -f framemd5 -");
  std::vector<std::string> sums;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    const std::size_t end = r.out.find('\n', pos);
    const std::string line = r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? r.out.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

}  // namespace bfx_video_test
