/*
 * Exercises the provisioning functions on real files in temporary folders, from hashing and
 * stamping up to verify, install and remove. The tests mostly build a small registry entry whose
 * size and digest they control, put bytes on disk, then compare the returned state or error with
 * what is left in the folder. The link between the calls is the stamp file at verified_path:
 * verify and install_from_file write it, a later verify compares it with the model file to avoid
 * hashing again, and remove deletes it. Error texts are compared too, so rewording a message means
 * changing it here as well.
 */
#include "ai/provision.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <csignal>
#include <fstream>

#include "core/tests/build_paths.hpp"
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
// Stamps count whole seconds, so two writes of equal length within one second would look the same.
// Setting the time explicitly makes a change visible, or hides it, without sleeping. The helper
// has to return void because ASSERT_EQ leaves through a plain return.
void set_mtime(const fs::path& path, time_t seconds) {
  struct utimbuf times {
    seconds, seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// "abc" and its SHA-256.
constexpr std::string_view kAbc = "abc";
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Copies the built-in face detector row and swaps in the digest and size. File name and title stay
// as they are, which is why the messages below speak of the YuNet face detector. The default of 3
// is the length of "abc".
registry::ModelEntry entry(std::string digest, std::uint64_t bytes = 3) {
  registry::ModelEntry e = registry::ModelTable::builtin()->entry(ModelId::FaceDetector);
  e.sha256 = std::move(digest);
  e.bytes = bytes;
  return e;
}

TEST(ProvisionTest, HexAndDigest) {
  EXPECT_EQ(provision::hex({}), "");
  // The values cover the padding: 0x0f must become "0f" and not "f", and the letters come out in
  // lower case.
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
  // A SHA-256 digest has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(big->size(), 64u);

  auto missing = provision::sha256_file(dir / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), AiError::Kind::Io);
  // The test fixes the message up to the path and leaves the reason after it open.
  EXPECT_TRUE(missing.error().display().starts_with("i/o error: " + (dir / "none").string() + ": "))
      << missing.error().display();
  // A folder must come back as an error and not as a digest.
  EXPECT_FALSE(provision::sha256_file(dir.path()).has_value());
}

// The stamp is the size, a colon and the modification time in seconds: five bytes at 1700000000
// give "5:1700000000". A file that is not there has no stamp, which is nullopt and not an error.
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
  // The count is not assumed to start at zero, since other tests in the same process hash too. The
  // checks below therefore compare differences.
  auto before = provision::testing::hashes_done();
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  EXPECT_EQ(provision::testing::hashes_done(), before + 1);
  EXPECT_EQ(read(provision::verified_path(dir.path(), e)), "3:1700000000");
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  // The stamp on disk still matches the file, so the second call answers from it and the count
  // stays at before + 1.
  EXPECT_EQ(provision::testing::hashes_done(), before + 1);

  // The same bytes with a new time: one hash, a new stamp.
  set_mtime(dir / e.file, 1700000100);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  EXPECT_EQ(provision::testing::hashes_done(), before + 2);
  EXPECT_EQ(read(provision::verified_path(dir.path(), e)), "3:1700000100");

  // Other bytes of the same size: corrupt, and that verdict is not hashed again.
  write(dir / e.file, "abd");
  // The size stays at 3, so the new time is what makes the old stamp stale. One hash finds the
  // mismatch, and the second verify repeats Corrupt without another, giving before + 3 after both
  // calls.
  set_mtime(dir / e.file, 1700000200);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
  EXPECT_EQ(provision::testing::hashes_done(), before + 3);
  // Another size is corrupt without hashing.
  write(dir / e.file, "abcd");
  set_mtime(dir / e.file, 1700000300);
  // Four bytes against an expected three settles the matter before the content is read for a
  // digest.
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
  EXPECT_EQ(provision::testing::hashes_done(), before + 3);
}

TEST(ProvisionTest, UnknownDigestIsCheckedByExactSize) {
  bfx_test::TempDir dir;
  const auto e = entry("", 3);
  write(dir / e.file, "xyz");
  // Size alone decides here: "xyz" is accepted because it has three bytes, and a fourth byte turns
  // the verdict to Corrupt.
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  write(dir / e.file, "xyzw");
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Corrupt);
}

TEST(ProvisionTest, ImportChecksTheCopiedBytes) {
  bfx_test::TempDir dir;
  const fs::path models = dir / "models";
  const auto e = entry(std::string(kAbcDigest));
  // "xyz" has the expected three bytes, so it gets past the size check and is refused by its
  // digest. That is why the kind is WrongFile and not WrongSize.
  write(dir / "wrong.onnx", "xyz");
  auto wrong = provision::install_from_file(models, e, dir / "wrong.onnx");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), AiError::Kind::WrongFile);
  // The message shortens both digests to their first 12 hex digits and an ellipsis, the one found
  // first and the one expected second.
  EXPECT_EQ(wrong.error().display(), "verification failed: " + (dir / "wrong.onnx").string() +
                                         " is not the expected YuNet face detector file (SHA-256 3608bca1e44e\u2026, "
                                         "expected ba7816bf8f01\u2026)");
  // A refused import must leave neither the temporary part file nor a model under its final name.
  EXPECT_FALSE(fs::exists(provision::part_path(models, e)));
  EXPECT_FALSE(fs::exists(models / e.file));

  write(dir / "right.onnx", kAbc);
  ASSERT_TRUE(provision::install_from_file(models, e, dir / "right.onnx").has_value());
  EXPECT_EQ(read(models / e.file), kAbc);
  EXPECT_FALSE(fs::exists(provision::part_path(models, e)));
  // Installing also writes the stamp of the finished file, so a later verify finds it current.
  EXPECT_EQ(read(provision::verified_path(models, e)), *provision::stamp(models / e.file));
  EXPECT_EQ(provision::verify(models, e), provision::ModelState::Installed);

  auto missing = provision::install_from_file(models, e, dir / "none.onnx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), AiError::Kind::Io);
}

// The size is compared before the models folder is created. The cases share one models path, so
// the check at the end of the loop also depends on the earlier cases having created nothing.
TEST(ProvisionTest, AFileOfAnotherSizeIsRefusedBeforeAnythingIsWritten) {
  bfx_test::TempDir dir;
  const fs::path models = dir / "models";
  // 1 << 20 is 1,048,576 bytes, long enough to show digit grouping in the message: commas in
  // English, dots in Indonesian.
  const std::string big(1 << 20, 'x');
  write(dir / "big.onnx", big);
  write(dir / "abcd.onnx", "abcd");
  const fs::path fixed = bfx_test::source_path("ai/tests/data") / "face_detection_yunet_2023mar.onnx";
  const std::string detector = "the YuNet face detector file is";
  struct Case {
    std::string name;
    registry::ModelEntry e;
    fs::path chosen;
    std::string english;
    std::string indonesian;
  };
  // Both directions are covered, larger and smaller than expected. The last case uses the
  // unmodified built-in row with a real fixture, 232,589 bytes against 229,738, and expects an
  // extra sentence naming the model version that is needed.
  const Case cases[] = {
      {"larger, with a digest", entry(std::string(kAbcDigest)), dir / "big.onnx",
       (dir / "big.onnx").string() + " is 1,048,576 bytes, " + detector + " 3 bytes",
       (dir / "big.onnx").string() + " berukuran 1.048.576 byte, berkas YuNet face detector berukuran 3 byte"},
      {"larger, without a digest", entry("", 3), dir / "abcd.onnx",
       (dir / "abcd.onnx").string() + " is 4 bytes, " + detector + " 3 bytes",
       (dir / "abcd.onnx").string() + " berukuran 4 byte, berkas YuNet face detector berukuran 3 byte"},
      {"smaller", entry("", 1234567), dir / "abcd.onnx",
       (dir / "abcd.onnx").string() + " is 4 bytes, " + detector + " 1,234,567 bytes",
       (dir / "abcd.onnx").string() + " berukuran 4 byte, berkas YuNet face detector berukuran 1.234.567 byte"},
      {"the fixed-shape detector", registry::ModelTable::builtin()->entry(ModelId::FaceDetector), fixed,
       fixed.string() + " is 232,589 bytes, " + detector +
           " 229,738 bytes. It is face_detection_yunet_2023mar.onnx, the fixed-shape version of the model; the "
           "dynamic-shape face_detection_yunet_2026may.onnx is needed",
       fixed.string() + " berukuran 232.589 byte, berkas YuNet face detector berukuran 229.738 byte. Berkas itu "
                        "face_detection_yunet_2023mar.onnx, versi model dengan bentuk tetap; yang diperlukan adalah "
                        "face_detection_yunet_2026may.onnx dengan bentuk dinamis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = provision::install_from_file(models, c.e, c.chosen);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AiError::Kind::WrongSize);
    EXPECT_EQ(refused.error().display(), "verification failed: " + c.english);
    // Passing true selects the Indonesian text, while display() gives the English one.
    EXPECT_EQ(refused.error().message(true), "Verifikasi gagal: " + c.indonesian);
    // Nothing written: not even the models folder.
    EXPECT_FALSE(fs::exists(models));
  }
}

TEST(ProvisionTest, AFailedCopyLeavesNoPartFile) {
  bfx_test::TempDir dir;
  const fs::path models = dir / "models";
  const std::string body(256 * 1024, 'm');
  write(dir / "model.onnx", body);
  write(dir / "scratch", body);
  // Size and digest match the source file, so the write limit is the one thing that can make the
  // first install fail. The body is 256 KiB, four times the limit set below.
  const auto e = entry(*provision::sha256_file(dir / "scratch"), body.size());
  fs::create_directories(models);
  // Writes beyond 64 KiB fail as on a full disk (EFBIG instead of ENOSPC).
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Crossing the file size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write returns an error that the code under test can handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // No assertion stands between this call and the restoring of limit and handler. Both belong to
  // the whole process, and an early return here would make later tests fail on their own writes.
  auto copied = provision::install_from_file(models, e, dir / "model.onnx");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind(), AiError::Kind::Io);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(copied.error().display().rfind("i/o error: copy failed: ", 0), 0u) << copied.error().display();
  EXPECT_FALSE(fs::exists(provision::part_path(models, e)));
  EXPECT_FALSE(fs::exists(models / e.file));
  // With room again the same file installs.
  ASSERT_TRUE(provision::install_from_file(models, e, dir / "model.onnx").has_value());
  EXPECT_EQ(read(models / e.file), body);
}

TEST(ProvisionTest, RemoveLeavesPartAndProviderFiles) {
  bfx_test::TempDir dir;
  const auto e = entry(std::string(kAbcDigest));
  write(dir / e.file, kAbc);
  // This verify is needed for its side effect: it writes the stamp file whose removal is checked
  // below.
  ASSERT_EQ(provision::verify(dir.path(), e), provision::ModelState::Installed);
  write(provision::part_path(dir.path(), e), "p");
  write(provision::provider_path(dir.path(), e), "q");
  ASSERT_TRUE(provision::remove(dir.path(), e).has_value());
  EXPECT_FALSE(fs::exists(dir / e.file));
  EXPECT_FALSE(fs::exists(provision::verified_path(dir.path(), e)));
  EXPECT_TRUE(fs::exists(provision::part_path(dir.path(), e)));
  EXPECT_TRUE(fs::exists(provision::provider_path(dir.path(), e)));
  // Removing a model that is already gone counts as success, so callers can repeat the call.
  EXPECT_TRUE(provision::remove(dir.path(), e).has_value());
  EXPECT_EQ(provision::verify(dir.path(), e), provision::ModelState::Missing);
}

TEST(ProvisionTest, RequestErrorNamesTheHost) {
  struct Case {
    std::string_view url, host;
  };
  // The host is what lies between "://" and the next slash, with a port kept as part of it. An
  // address without a scheme is returned whole.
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
  // With false as the second argument the error is a failed download instead of a failed
  // connection, and the text carries the given detail without the host.
  EXPECT_EQ(provision::request_error("http://a/b", false, "HTTP 404").display(), "download failed: HTTP 404");
}

}  // namespace
