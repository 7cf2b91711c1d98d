// The update service's two heavy steps against the tools that do the same
// by themselves, in the same run: verifying and installing a 200 MiB
// package (zstd tar) from its file against `sha256sum` and `tar -xf` of it,
// and downloading it to a file from the loopback fake server against
// `curl -o`.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/tests/update_support.hpp"
#include "app/updates/feed.hpp"
#include "app/updates/package.hpp"
#include "bench/smoke.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = brimcott_framesift_lib::updates;
using bfx_test::updates::Entry;

// Size of the unpacked files; the throughput figures count package().size() instead, the
// compressed archive.
const std::size_t kPackageBytes = bfx_bench::full_or_tiny<std::size_t>(std::size_t{200} << 20, std::size_t{2} << 20);

// A release of about kPackageBytes: the program, libraries and data files of
// 8 MiB at most, half of each random (as code and pictures are) so the
// archive is about the size it holds.
const std::string& package() {
  static const std::string bytes = [] {
    std::mt19937_64 random(11);
    std::vector<Entry> entries{{"bin/", Entry::Kind::Folder, "", 0755}};
    std::size_t left = kPackageBytes;
    // At full size this makes 25 files of 8 MiB, bin/movra and lib/part-1.so to lib/part-24.so;
    // the 2 MiB smoke run makes bin/movra alone.
    for (int i = 0; left > 0; ++i) {
      const std::size_t size = std::min<std::size_t>(left, std::size_t{8} << 20);
      std::string content(size, '\0');
      // Fills the first half 8 bytes at a time, 524,288 draws for an 8 MiB file. The second half
      // keeps the zeros it was constructed with, which compress to almost nothing.
      for (std::size_t at = 0; at + 8 <= size / 2; at += 8) {
        const std::uint64_t value = random();
        std::memcpy(content.data() + at, &value, 8);
      }
      entries.push_back({i == 0 ? "bin/movra" : "lib/part-" + std::to_string(i) + ".so", Entry::Kind::File,
                         std::move(content), 0755});
      left -= size;
    }
    return bfx_test::updates::make_archive(entries, bfx_test::updates::Compression::Zstd);
  }();
  return bytes;
}

// A program folder with 0.6.9 current.
struct Folder {
  bfx_test::TempDir dir{"bfx-update-bench"};
  up::ProgramFolder folder() {
    const fs::path root = dir.path() / "program";
    // Builds the tree on the first call and leaves it alone afterwards. exists() follows the link,
    // so `current` counts as present only while its target is there; that target is relative and
    // resolves from root.
    if (!fs::exists(root / "current")) {
      fs::create_directories(root / "versions" / "0.6.9" / "bin");
      fs::create_directory_symlink("versions/0.6.9", root / "current");
    }
    return {root, "movra"};
  }
};

void BM_VerifyAndInstall(benchmark::State& state) {
  bfx_test::updates::Signer signer;
  const std::string signature = signer.sign("0.7.0", package());
  // The package waits in its file, as a downloaded one does.
  bfx_test::TempDir dir{"bfx-update-bench-package"};
  const fs::path file = dir.path() / "package.tar.zst";
  bfx_test::updates::write_file(file, package());
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets a new folder, so that 0.7.0 is installed beside 0.6.9 and not over an earlier
    // copy of itself. The optional lets the folder be made and deleted while the clock is paused.
    std::optional<Folder> folder(std::in_place);
    state.ResumeTiming();
    // Hashing is part of the timed work; it runs over the bytes in memory, while the install reads
    // the file.
    auto verified = up::verify_package(signature, "0.7.0", signer.public_key(), up::sha256_hex(package()));
    // Installs only after a successful verification. Otherwise the verification error takes the
    // place of the install's result, so the one check below covers both steps.
    auto installed = verified ? up::install(folder->folder(), "0.7.0", file)
                              : std::expected<void, up::UpdaterError>(std::unexpected(verified.error()));
    if (!installed) state.SkipWithError(installed.error().text.c_str());
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package().size()));
}
BENCHMARK(BM_VerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumAndTar(benchmark::State& state) {
  bfx_test::TempDir dir{"bfx-update-bench-tools"};
  const fs::path file = dir.path() / "package.tar.zst";
  bfx_test::updates::write_file(file, package());
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path into = dir.path() / "into";
    // Clears the previous pass's files off the clock; on the first pass there is nothing to
    // remove, which remove_all accepts.
    fs::remove_all(into);
    fs::create_directory(into);
    state.ResumeTiming();
    // tar starts only if sha256sum succeeded, so a failure of either shows in the exit status. The
    // time includes starting the shell and both tools.
    const std::string command =
        "sha256sum '" + file.string() + "' >/dev/null && tar -xf '" + file.string() + "' -C '" + into.string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum or tar failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package().size()));
}
// Wall time matters here because the work happens in child processes, which the benchmark's own
// CPU time does not include.
BENCHMARK(BM_Sha256sumAndTar)->Unit(benchmark::kMillisecond)->UseRealTime();

// Started on first use and shared by both download benchmarks, so each sets the package to be
// served before its loop.
const bfx_test::updates::FakeUpdates& server() {
  static const bfx_test::updates::FakeUpdates fake;
  return fake;
}

void BM_Download(benchmark::State& state) {
  if (!server().ready()) return state.SkipWithError("python3 or openssl is missing: no fake server");
  bfx_test::updates::Signer signer;
  server().package(package(), {{"chunk", 1 << 20}});
  up::FeedSettings settings{server().base(), signer.public_key(), server().ca_file().string()};
  const up::Handle handle{"0.7.0", server().base() + "/package", signer.sign("0.7.0", package())};
  bfx_test::TempDir dir{"bfx-update-bench-download"};
  for (auto _ : state) {
    // Progress reports are dropped and the other callback keeps answering false, so nothing but
    // the transfer itself is exercised.
    auto got = up::download(
        settings, handle, [](std::size_t, std::optional<std::uint64_t>) {}, [] { return false; }, dir.path());
    if (!got) state.SkipWithError(got.error().text.c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package().size()));
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlOutput(benchmark::State& state) {
  if (!server().ready()) return state.SkipWithError("python3 or openssl is missing: no fake server");
  // The same chunk option as in BM_Download, so that both clients are served alike.
  server().package(package(), {{"chunk", 1 << 20}});
  bfx_test::TempDir dir{"bfx-update-bench-curl"};
  // With --fail an HTTP error status gives a non-zero exit instead of passing for a very quick
  // download; --cacert lets curl accept the fake server's certificate.
  const std::string command = "curl -s --fail --cacert '" + server().ca_file().string() + "' -o '" +
                              (dir.path() / "package").string() + "' '" + server().base() + "/package'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package().size()));
}
BENCHMARK(BM_CurlOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
