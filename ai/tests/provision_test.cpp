#include "ai/provision.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "core/tests/test_support.hpp"

namespace {

using namespace bfx_ai;
namespace fs = std::filesystem;
using bfx_core::analysis::ai::AiError;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void set_mtime(const fs::path& path, time_t seconds) {
  struct utimbuf times {
    seconds, seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// "abc" and its SHA-256.
constexpr std::string_view kAbc = "abc";
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

registry::ModelEntry entry(std::string digest, std::uint64_t bytes = 3) {
  registry::ModelEntry e = registry::ModelTable::builtin()->entry(ModelId::FaceDetector);
  e.sha256 = std::move(digest);
  e.bytes = bytes;
  return e;
}

TEST(ProvisionTest, HexAndDigest) {
  EXPECT_EQ(provision::hex({}), "");
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(provision::hex(bytes), "000fa0ff");

  bfx_test::TempDir dir;
  write(dir / "abc", kAbc);
  EXPECT_EQ(provision::sha256_file(dir / "abc"), std::string(kAbcDigest));
  write(dir / "empty", "");
  EXPECT_EQ(provision::sha256_file(dir / "empty"),
            std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // Larger than one read block, so the blocks are chained.
  write(dir / "big", std::string((1 << 20) + 5, 'x'));
  auto big = provision::sha256_file(dir / "big");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 64u);

  auto missing = provision::sha256_file(dir / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), AiError::Kind::Io);
  EXPECT_TRUE(missing.error().display().starts_with("i/o error: " + (dir / "none").string() + ": "))
      << missing.error().display();
  EXPECT_FALSE(provision::sha256_file(dir.path()).has_value());
}

TEST(ProvisionTest, StampIsSizeAndSeconds) {
  bfx_test::TempDir dir;
  write(dir / "m", "12345");
  set_mtime(dir / "m", 1700000000);
  EXPECT_EQ(provision::stamp(dir / "m"), std::string("5:1700000000"));
  EXPECT_EQ(provision::stamp(dir / "none"), std::nullopt);
}

TEST(ProvisionTest, VerifyHashesOnceAndStampsAgainAfterATouch) {
  bfx_test::TempDir dir;
  const auto e = entry(std::string(kAbcDigest));
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Missing);

  write(dir / e.file, kAbc);
  set_mtime(dir / e.file, 1700000000);
  auto before = provision::testing::hashes_done();
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  EXPECT_EQ(provision::testing::hashes_done(), before + 1);
  EXPECT_EQ(read(provision::verified_path(dir.path(), e)), "3:1700000000");
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  EXPECT_EQ(provision::testing::hashes_done(), before + 1);

  // The same bytes with a new time: one hash, a new stamp.
  set_mtime(dir / e.file, 1700000100);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  EXPECT_EQ(provision::testing::hashes_done(), before + 2);
  EXPECT_EQ(read(provision::verified_path(dir.path(), e)), "3:1700000100");

  // Other bytes of the same size: corrupt, and that verdict is not hashed again.
  write(dir / e.file, "abd");
  set_mtime(dir / e.file, 1700000200);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
  EXPECT_EQ(provision::testing::hashes_done(), before + 3);
  // Another size is corrupt without hashing.
  write(dir / e.file, "abcd");
  set_mtime(dir / e.file, 1700000300);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
  EXPECT_EQ(provision::testing::hashes_done(), before + 3);
}

TEST(ProvisionTest, UnknownDigestIsCheckedByExactSize) {
  bfx_test::TempDir dir;
  const auto e = entry("", 3);
  write(dir / e.file, "xyz");
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  write(dir / e.file, "xyzw");
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
}

TEST(ProvisionTest, ImportChecksTheCopiedBytes) {
  bfx_test::TempDir dir;
  const fs::path models = dir / "models";
  const auto e = entry(std::string(kAbcDigest));
  write(dir / "wrong.onnx", "xyz");
  auto wrong = provision::install_from_file(models, e, dir / "wrong.onnx");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), AiError::Kind::WrongFile);
  EXPECT_EQ(wrong.error().display(), "verification failed: " + (dir / "wrong.onnx").string() +
                                         " is not the expected YuNet face detector file (SHA-256 3608bca1e44e\u2026, "
                                         "expected ba7816bf8f01\u2026)");
  EXPECT_FALSE(fs::exists(provision::part_path(models, e)));
  EXPECT_FALSE(fs::exists(models / e.file));

  write(dir / "right.onnx", kAbc);
  ASSERT_TRUE(provision::install_from_file(models, e, dir / "right.onnx").has_value());
  EXPECT_EQ(read(models / e.file), kAbc);
  EXPECT_FALSE(fs::exists(provision::part_path(models, e)));
  EXPECT_EQ(read(provision::verified_path(models, e)), *provision::stamp(models / e.file));
  EXPECT_EQ(provision::verify(models, e), provision::ModelState::Installed);

  // Unknown digest: a file of another size is refused and shows no expected digest.
  const auto unknown = entry("", 4);
  auto refused = provision::install_from_file(models, unknown, dir / "right.onnx");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fields().back(), "");
  auto missing = provision::install_from_file(models, e, dir / "none.onnx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), AiError::Kind::Io);
}

TEST(ProvisionTest, RemoveLeavesPartAndProviderFiles) {
  bfx_test::TempDir dir;
  const auto e = entry(std::string(kAbcDigest));
  write(dir / e.file, kAbc);
  ASSERT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  write(provision::part_path(dir.path(), e), "p");
  write(provision::provider_path(dir.path(), e), "q");
  ASSERT_TRUE(provision::remove(dir.path(), e).has_value());
  EXPECT_FALSE(fs::exists(dir / e.file));
  EXPECT_FALSE(fs::exists(provision::verified_path(dir.path(), e)));
  EXPECT_TRUE(fs::exists(provision::part_path(dir.path(), e)));
  EXPECT_TRUE(fs::exists(provision::provider_path(dir.path(), e)));
  EXPECT_TRUE(provision::remove(dir.path(), e).has_value());
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Missing);
}

TEST(ProvisionTest, RequestErrorNamesTheHost) {
  struct Case {
    std::string_view url, host;
  };
  const Case cases[] = {
      {"https://models.example/a/b.onnx", "models.example"},
      {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
      {"http://host-only", "host-only"},
      {"no-scheme/path", "no-scheme/path"},
  };
  for (const auto& c : cases) {
    auto e = provision::request_error(c.url, true, "refused");
    EXPECT_EQ(e.kind(), AiError::Kind::Connect);
    EXPECT_EQ(e.fields().front(), c.host) << c.url;
  }
  EXPECT_EQ(provision::request_error("http://a/b", false, "HTTP 404").display(), "download failed: HTTP 404");
}

}  // namespace
