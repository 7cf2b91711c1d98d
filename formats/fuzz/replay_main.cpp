// Runs every harness over the files and folders given on the command line:
// the corpus the tests generate and the damaged samples of Debian packages.
// Used by ctest on the ordinary build; a crash, hang or sanitizer report
// fails it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "formats/fuzz/harnesses.hpp"

namespace fs = std::filesystem;

namespace {

std::size_t run_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& h : bfx_formats::fuzz::kHarnesses) h.run(data.data(), data.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) inputs += run_file(f);
    } else if (fs::is_regular_file(arg, ec)) {
      inputs += run_file(arg);
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("replayed %zu inputs through %zu harnesses\n", inputs, std::size(bfx_formats::fuzz::kHarnesses));
  return inputs > 0 ? 0 : 1;
}
