/*
 * Downloads through download::model from a loopback HTTP server and checks the progress values,
 * the state left on disk and the error of each failure. The registry entry describes the expected
 * body by size and digest, while the server may be given other bytes, so a mismatch is made by
 * serving something else. Progress values gather in the fixture's events, and the models folder
 * lies in a temporary directory that the fixture owns. Where a server is used it has to be built
 * before the entry, because the entry needs its address.
 */
#include "ai/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "ai/provision.hpp"
#include "ai/tests/loopback_server.hpp"
#include "core/tests/test_support.hpp"

namespace {

using namespace bfx_ai;
namespace fs = std::filesystem;
using bfx_core::analysis::ai::AiError;

// The fixed seed gives the same bytes on every run, and the cast keeps the low eight bits of each
// number.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before sha256_file opens it.
std::string digest_of(const std::string& bytes, const fs::path& scratch) {
  std::ofstream(scratch, std::ios::binary) << bytes;
  return *provision::sha256_file(scratch);
}

struct DownloadTest : ::testing::Test {
  bfx_test::TempDir dir;
  fs::path models() const { return dir / "models"; }
  // Starts from the built-in face detector entry, so the file name and the name shown in errors
  // stay the real ones. The scratch file lies beside models(), not in it.
  registry::ModelEntry entry(const std::string& body, const std::string& url) {
    registry::ModelEntry e = registry::ModelTable::builtin()->entry(ModelId::FaceDetector);
    e.bytes = body.size();
    e.sha256 = digest_of(body, dir / "scratch");
    e.url = url;
    return e;
  }
  // Nothing clears this between runs, so a test that calls run() again finds the earlier values
  // still in front.
  std::vector<std::uint64_t> events;
  AiResult<void> run(const registry::ModelEntry& e, const std::atomic<bool>& cancel) {
    return download::model(models(), e, cancel, [this](std::uint64_t done) { events.push_back(done); });
  }
};

TEST_F(DownloadTest, SmallModelReportsEachHundredthAndInstalls) {
  const std::string body = random_bytes(229738);
  bfx_test::LoopbackServer server(body);
  const auto e = entry(body, server.url());
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(run(e, cancel).has_value());
  // More than the end alone, so the bar moves; never closer than a hundredth apart.
  ASSERT_GE(events.size(), 2u);
  // A hundred steps and the closing report make 101.
  ASSERT_LE(events.size(), 101u);
  // The last event is left out, since the rest of a body can be less than a step. One step here is
  // 229738 / 100 = 2297 bytes.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_GE(events[i] - events[i - 1], 229738u / 100) << i;
  EXPECT_EQ(events.back(), 229738u);
  EXPECT_EQ(provision::verify(models(), e), provision::ModelState::Installed);
  EXPECT_FALSE(fs::exists(provision::part_path(models(), e)));
}

TEST_F(DownloadTest, LargerModelReportsAtMostAHundredTimes) {
  const std::string body = random_bytes((5u << 19) + 1000);  // 2.5 MiB and a little
  bfx_test::LoopbackServer server(body);
  const auto e = entry(body, server.url());
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(run(e, cancel).has_value());
  ASSERT_GE(events.size(), 3u);
  ASSERT_LE(events.size(), 101u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_GE(events[i] - events[i - 1], body.size() / 100) << i;
  EXPECT_EQ(events.back(), body.size());
}

TEST_F(DownloadTest, WrongBodiesFailVerificationAndLeaveNoPartFile) {
  const std::string body = random_bytes(70000);
  struct Case {
    std::string name;
    std::string served;
  };
  std::string other = body;
  // One flipped bit keeps the length at 70000, so the digest alone can tell this body from the
  // right one.
  other[500] ^= 1;
  const Case cases[] = {{"oversize", body + "x"}, {"short", body.substr(0, 69999)}, {"other digest", other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_test::LoopbackServer server(c.served);
    const auto e = entry(body, server.url());
    std::atomic<bool> cancel{false};
    auto r = run(e, cancel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AiError::download_verify("YuNet face detector"));
    EXPECT_FALSE(fs::exists(provision::part_path(models(), e)));
    EXPECT_FALSE(fs::exists(models() / e.file));
  }
}

TEST_F(DownloadTest, ARefusedPortNamesHostAndPort) {
  const auto port = bfx_test::LoopbackServer::closed_port();
  const auto e = entry("abc", "http://127.0.0.1:" + std::to_string(port) + "/m.onnx");
  std::atomic<bool> cancel{false};
  auto r = run(e, cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AiError::Kind::Connect);
  EXPECT_EQ(r.error().fields().front(), "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(fs::exists(provision::part_path(models(), e)));
}

TEST_F(DownloadTest, NoAddressFailsAtOnce) {
  auto e = entry("abc", "");
  std::atomic<bool> cancel{false};
  auto r = run(e, cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "download failed: no download address is known for this model");
  // The failure has to come before the models folder is made.
  EXPECT_FALSE(fs::exists(models()));
}

TEST_F(DownloadTest, ACancelEndsAStalledTransfer) {
  const std::string body = random_bytes(300000);
  // The server announces 300000 bytes, sends 40000 and keeps the connection open, so the client is
  // left waiting for the rest.
  bfx_test::LoopbackServer server(body, 40000);
  const auto e = entry(body, server.url());
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    while (events.empty() && server.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The request is counted before its body goes out, so this pause lets the transfer reach the
    // stall before the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = run(e, cancel);
  canceller.join();
  // Well before the 60 s low-speed limit: the cancel itself ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AiError::cancelled());
  EXPECT_FALSE(fs::exists(provision::part_path(models(), e)));
  // Cancelled before the first byte: nothing is fetched.
  std::atomic<bool> already{true};
  // The server's one thread is still held in the first stall, so a second request would get no
  // answer. The quick return shows that none was needed.
  EXPECT_EQ(run(e, already).error(), AiError::cancelled());
}

}  // namespace
