// The update service's own rules in process: versions, signatures, the
// manifest, the check record, the loop's rule, and installing archives into
// a program folder of the test's own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/drive/client.hpp"
#include "app/drive/handover.hpp"
#include "app/tests/update_support.hpp"
#include "app/updates/feed.hpp"
#include "app/updates/package.hpp"
#include "app/updates/updates.hpp"
#include "core/log.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/util/file.hpp"

namespace update_package_test {

namespace fs = std::filesystem;
namespace up = brimcott_framesift_lib::updates;
using bfx_core::json::Json;
using bfx_test::TempDir;
using bfx_test::updates::Entry;
using bfx_test::updates::make_archive;
using bfx_test::updates::Signer;
using Kind = up::UpdaterError::Kind;

TEST(UpdateVersions, ParseAndOrder) {
  // Three numeric parts are required, with no leading zero, no empty pre-release or build part, no
  // "v" in front and no space behind. "1.2.3-01" fails because a numeric pre-release part may not
  // begin with a zero either.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.x",
                          "1.2.3-a..b", "1.2.3 "}) {
    EXPECT_FALSE(up::Version::parse(bad)) << bad;
  }
  // Each is lower than the next.
  const std::vector<std::string> ordered{
      "0.6.9",      "0.6.10", "0.7.0-alpha", "0.7.0-alpha.1", "0.7.0-alpha.beta", "0.7.0-beta.2", "0.7.0-beta.11",
      "0.7.0-rc.1", "0.7.0",  "0.7.0+b1",    "1.0.0"};
  // Comparing neighbours is enough to fix the whole order. 0.6.9 below 0.6.10 and beta.2 below
  // beta.11 need numeric, not textual, comparison; alpha.1 below alpha.beta puts numbers before
  // words; 0.7.0-rc.1 below 0.7.0 puts a pre-release before its release. Build metadata counts
  // here as well: 0.7.0+b1 ranks above 0.7.0, although Semantic Versioning gives the two equal
  // precedence.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = up::Version::parse(ordered[i]), b = up::Version::parse(ordered[i + 1]);
    // Both must have parsed before the lines below dereference them, so this is an assertion that
    // ends the test.
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    // The text must come back unchanged, including the pre-release and build parts.
    EXPECT_EQ(a->to_string(), ordered[i]);
  }
}

TEST(UpdateSignatures, Base64IsStrict) {
  // TW92 gives the three bytes "Mov", and cmE= gives the last two, "ra", with one padding sign.
  EXPECT_EQ(up::base64_decode("TW92cmE="), "Movra");
  EXPECT_EQ(up::base64_decode(""), "");
  // In order: padding missing, padding inside the text, a space, too much padding, a line feed, a
  // group with a single digit, and the URL alphabet's - and _ in place of + and /.
  for (const char* bad : {"TW92cmE", "TW9=cmE=", "TW92 cmE=", "TW92cmE==", "TW92cm\n=", "T===", "-_=="}) {
    EXPECT_FALSE(up::base64_decode(bad)) << bad;
  }
  // The explicit length 3 keeps the leading NUL byte, at which a plain C string would end. The
  // round trip shows that bytes which are not text survive.
  EXPECT_EQ(up::base64_decode(up::base64_encode(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
}

TEST(UpdateSignatures, OnlyTheSignedPackageOfTheVersionVerifies) {
  Signer signer, other;
  const std::string package = "package bytes";
  const std::string key = signer.public_key();
  // This is the exact text that gets signed, final line feed included. The cases below build
  // broken signatures from it or from variants of it.
  const std::string lines = "movra update signature 1\nversion 0.7.0\nsha256 " + up::sha256_hex(package) + "\n";
  auto wrap = [](const std::string& text) { return up::base64_encode(text); };
  // One call of verify_package: the signature as the manifest would carry it, the package bytes
  // that arrived, the key to check with, and whether the call must succeed.
  struct Case {
    const char* name;
    std::string signature;
    std::string package;
    std::string key;
    bool good;
  };
  // Most of the bad cases change a single thing. In "no version line" the Ed25519 signature really
  // covers the shortened lines, so only the missing line can cause the refusal; in "no final line
  // feed" the signature is valid and just the last byte of the envelope is absent. "another
  // version" is properly signed, but for 0.7.1 while 0.7.0 is asked for, which keeps a genuine
  // signature from being reused for a different release.
  const std::vector<Case> cases{
      {"good", signer.sign("0.7.0", package), package, key, true},
      {"tampered byte", signer.sign("0.7.0", package), "package bytez", key, false},
      {"appended bytes", signer.sign("0.7.0", package), package + "x", key, false},
      {"another version", signer.sign("0.7.1", package), package, key, false},
      {"another key", other.sign("0.7.0", package), package, key, false},
      {"no key in the build", signer.sign("0.7.0", package), package, "", false},
      {"not Base64", "not base64!", package, key, false},
      {"not UTF-8", wrap("movra update signature 1\nversion \xff\n"), package, key, false},
      {"no version line",
       wrap("movra update signature 1\nsha256 " + up::sha256_hex(package) + "\ned25519 " +
            signer.sign_text("movra update signature 1\nsha256 " + up::sha256_hex(package) + "\n") + "\n"),
       package, key, false},
      {"signature over other lines", wrap(lines + "ed25519 " + signer.sign_text("x") + "\n"), package, key, false},
      {"no final line feed", wrap(lines + "ed25519 " + signer.sign_text(lines)), package, key, false},
      {"upper-case digest",
       wrap("movra update signature 1\nversion 0.7.0\nsha256 " + std::string(64, 'A') + "\ned25519 " +
            signer.sign_text("movra update signature 1\nversion 0.7.0\nsha256 " + std::string(64, 'A') + "\n") + "\n"),
       package, key, false},
  };
  for (const Case& c : cases) {
    // The function gets the digest of the package, not its bytes. Changed or appended bytes
    // therefore show up as a digest that differs from the signed sha256 line.
    auto verified = up::verify_package(c.signature, "0.7.0", c.key, up::sha256_hex(c.package));
    EXPECT_EQ(verified.has_value(), c.good) << c.name;
    if (!verified) {
      // Malformed envelopes and wrong signatures share one error kind, so callers need not tell
      // them apart.
      EXPECT_EQ(verified.error().kind, Kind::Verify) << c.name;
    }
  }
}

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform) {
  const std::string entry = R"({"url":"https://u.example/p","signature":"s"})";
  // A manifest has three possible outcomes: an error (fails), a good answer that offers nothing
  // (no url, no failure), and an offer whose package address must equal url.
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> url;  // none: nothing offered
    bool fails;
  };
  // The archive entry wins over the plain one, and a url at the top level serves when there is no
  // platforms object. The version is weighed before the package: 0.6.0 passes without any package
  // because it is not newer than 0.6.9, while a newer 0.7.0 that has no entry for this platform is
  // an error. A package address must use https.
  const std::vector<Case> cases{
      {"archive entry first",
       R"({"version":"0.7.0","platforms":{"linux-x86_64":{"url":"https://u.example/plain","signature":"s"},
           "linux-x86_64-archive":)" +
           entry + "}}",
       "https://u.example/p", false},
      {"plain entry", R"({"version":"0.7.0","platforms":{"linux-x86_64":)" + entry + "}}", "https://u.example/p",
       false},
      {"top level", R"({"version":"0.7.0","url":"https://u.example/t","signature":"s"})", "https://u.example/t", false},
      {"another platform only", R"({"version":"0.7.0","platforms":{"darwin-aarch64-app":)" + entry + "}}", std::nullopt,
       true},
      {"same version", R"({"version":"0.6.9","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, false},
      {"older version without a package", R"({"version":"0.6.0"})", std::nullopt, false},
      {"no version", R"({"platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, true},
      {"not semantic", R"({"version":"0.7","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, true},
      {"bad pub_date", R"({"version":"0.7.0","pub_date":"2025-03-01","platforms":{"linux-x86_64":)" + entry + "}}",
       std::nullopt, true},
      {"plain http package",
       R"({"version":"0.7.0","platforms":{"linux-x86_64":{"url":"http://u.example/p","signature":"s"}}})", std::nullopt,
       true},
      {"not an object", "[]", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // The running program is taken to be version 0.6.9 on x86_64, which is why 0.6.9 in a manifest
    // means nothing new.
    auto read = up::read_manifest(Json::parse(c.manifest), "0.6.9", "x86_64");
    // An assertion, because the code below reads either the error or the value depending on this
    // outcome.
    ASSERT_EQ(!read.has_value(), c.fails) << c.name;
    if (!read) {
      EXPECT_EQ(read.error().kind, Kind::Answer) << c.name;
      continue;
    }
    // The result is nested: the outer layer tells whether the manifest could be read, the inner
    // one whether it offers anything.
    ASSERT_EQ(read->has_value(), c.url.has_value()) << c.name;
    if (*read) {
      EXPECT_EQ((*read)->handle.url, *c.url) << c.name;
    }
  }
  // Accepted are a numeric offset, Z for UTC, fractions of a second, and lower-case t and z.
  for (const char* good : {"2025-03-01T10:00:00+07:00", "2025-03-01T10:00:00Z", "2025-03-01t10:00:00.123z"}) {
    EXPECT_TRUE(up::is_rfc3339(good)) << good;
  }
  // Refused are a date alone, month 13, a time without an offset, and an offset hour of one digit.
  for (const char* bad : {"2025-03-01", "2025-13-01T10:00:00Z", "2025-03-01T10:00:00", "2025-03-01T10:00:00+7:00"}) {
    EXPECT_FALSE(up::is_rfc3339(bad)) << bad;
  }
}

TEST(UpdateRecords, DatesNotesAndTheRecord) {
  EXPECT_EQ(up::date_of(0), "1970-01-01");
  // One millisecond before the epoch belongs to the day before. Division that rounds towards zero
  // would give 1970-01-01 instead.
  EXPECT_EQ(up::date_of(-1), "1969-12-31");
  // 951782400000 ms is exactly 11016 days; 2000-01-01 is day 10957, and 59 days later comes 29
  // February, which exists because 2000 is a leap year.
  EXPECT_EQ(up::date_of(951782400000), "2000-02-29");
  EXPECT_EQ(up::release_date(Json{{"pub_date", "2025-03-01T10:00:00+07:00"}}), "2025-03-01");
  // A date that is malformed or not a string gives no date instead of an error, so a poor pub_date
  // costs no more than the display of the date.
  EXPECT_EQ(up::release_date(Json{{"pub_date", "2025-3-01T10"}}), std::nullopt);
  EXPECT_EQ(up::release_date(Json{{"pub_date", 5}}), std::nullopt);

  using Notes = std::pair<std::string, std::string>;
  // The pair holds the English notes and then the Indonesian ones. A text of blanks counts as
  // missing, so both places take the general notes, trimmed.
  EXPECT_EQ(up::release_notes(Json{{"notesEn", "   "}}, " Fixes "), Notes("Fixes", "Fixes"));
  // Each language falls back by itself: the Indonesian text is kept while the English one comes
  // from the general notes.
  EXPECT_EQ(up::release_notes(Json{{"notesId", " Perbaikan "}}, "Fixes"), Notes("Fixes", "Perbaikan"));
  EXPECT_EQ(up::release_notes(Json::object(), std::nullopt), Notes("", ""));
  // A manifest that is not an object has no notes of its own, and the general notes still apply.
  EXPECT_EQ(up::release_notes(Json::array(), "Fixes"), Notes("Fixes", "Fixes"));

  // Unknown keys are ignored when a record is read.
  EXPECT_EQ(up::Record::from_json(Json::parse(R"({"lastCheckedAt":5,"extra":1})"))->last_checked_at, 5);
  // A record may also be an array, read by position: the time of the check first, the version
  // found second.
  EXPECT_EQ(up::Record::from_json(Json::parse(R"([7,"0.7.0"])"))->last_found, "0.7.0");
  // A time held as a string makes the whole record unreadable; it is not converted.
  EXPECT_FALSE(up::Record::from_json(Json::parse(R"({"lastCheckedAt":"5"})")));
  EXPECT_FALSE(up::Record::from_json(Json::parse(R"("x")")));
  // Both keys are written even when empty, as null.
  EXPECT_EQ(up::Record{}.to_json().dump(), R"({"lastCheckedAt":null,"lastFound":null})");

  // Times are in milliseconds; the value itself is arbitrary, as the cases use only distances from
  // it.
  const std::int64_t now = 100'000'000'000;
  const std::int64_t hour = 3'600'000;
  struct Case {
    const char* name;
    std::optional<up::Record> record;
    bool checked_before;
    bool skip;
  };
  // A check is skipped when the last one lies less than a day back: an age of exactly 86,400,000
  // ms no longer counts, nor does a time in the future, which a clock set back could leave. If the
  // last check found a version other than the running 0.6.9, the first pass checks again
  // regardless of the age, and later passes keep to the day.
  const std::vector<Case> cases{
      {"no record", std::nullopt, false, false},
      {"nothing found an hour ago", up::Record{now - hour, std::nullopt}, false, true},
      {"this version found an hour ago", up::Record{now - hour, "0.6.9"}, false, true},
      {"another version found an hour ago, first pass", up::Record{now - hour, "0.7.0"}, false, false},
      {"another version found an hour ago, later pass", up::Record{now - hour, "0.7.0"}, true, true},
      {"exactly a day ago", up::Record{now - 86'400'000, std::nullopt}, false, false},
      {"in the future", up::Record{now + 1, std::nullopt}, false, false},
      {"never checked", up::Record{std::nullopt, std::nullopt}, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(up::recent(c.record, now, c.checked_before), c.skip) << c.name;
}

// A program folder of the test's own with version 0.6.9 current.
class Folder {
 public:
  Folder() {
    // The layout that up::install expects: one folder for each version under versions, and a link
    // named current that selects one of them.
    fs::create_directories(root() / "versions" / "0.6.9" / "bin");
    bfx_test::updates::write_file(root() / "versions" / "0.6.9" / "bin" / "movra", "old");
    fs::permissions(root() / "versions" / "0.6.9" / "bin" / "movra", fs::perms(0755));
    // The link target is relative to the program folder, and the tests compare it as text with
    // "versions/0.6.9".
    fs::create_directory_symlink("versions/0.6.9", root() / "current");
  }
  fs::path root() const { return dir_.path() / "program"; }
  // The second member is the name of the program, which an archive must hold as bin/movra.
  up::ProgramFolder folder() const { return {root(), "movra"}; }
  // Returns the text of the link without resolving it, so it shows what an install wrote even if
  // the target were gone.
  std::string current() const { return fs::read_symlink(root() / "current").string(); }
  // Lists hidden names too, so a temporary folder that an install leaves behind makes the
  // comparisons fail. Sorting is needed because directory iteration has no fixed order.
  std::vector<std::string> versions() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root() / "versions")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The folder around the program folder: the package file lies here, and the refusal test looks
  // here for files that escaped.
  fs::path outside() const { return dir_.path(); }

 private:
  TempDir dir_{"bfx-update-install"};
};

// Installs an archive from its file beside the program folder, as a
// downloaded package is installed.
std::expected<void, up::UpdaterError> install_bytes(const Folder& f, const std::string& version,
                                                    const std::string& archive) {
  // Kept outside the program folder so that the package itself never appears among the versions or
  // gets in the way of the install.
  const fs::path file = f.outside() / "package.tar";
  bfx_test::updates::write_file(file, archive);
  return up::install(f.folder(), version, file);
}

// A valid release with the awkward parts a real one may have: a program with the set-user-ID bit,
// a link listed before the file it names, and a link that climbs with ../.. but ends inside the
// folder, since share/movra lies two levels down.
std::vector<Entry> release(const std::string& program = "new program") {
  return {{"bin/", Entry::Kind::Folder, "", 0755},
          {"bin/movra", Entry::Kind::File, program, 04755},
          {"share/movra/notes.txt", Entry::Kind::File, "notes", 0644},
          {"lib/libx.so", Entry::Kind::Link, "libx.so.1", 0777},
          {"lib/libx.so.1", Entry::Kind::File, "lib", 0644},
          {"share/movra/program", Entry::Kind::Link, "../../bin/movra", 0777}};
}

TEST(UpdateInstall, InstallsKeepsThePreviousAndRemovesOlder) {
  Folder f;
  // A version older than the current one, which the first install has to remove.
  fs::create_directories(f.root() / "versions" / "0.6.0" / "bin");
  // The installs build on one another, so each round also tests the step from the version before.
  // After 0.7.0 the folder holds 0.6.9 and 0.7.0, after 0.7.1 it holds 0.7.0 and 0.7.1, and so on.
  for (auto compression : {bfx_test::updates::Compression::Gzip, bfx_test::updates::Compression::Xz,
                           bfx_test::updates::Compression::Zstd, bfx_test::updates::Compression::None}) {
    const std::string version = compression == bfx_test::updates::Compression::Gzip   ? "0.7.0"
                                : compression == bfx_test::updates::Compression::Xz   ? "0.7.1"
                                : compression == bfx_test::updates::Compression::Zstd ? "0.7.2"
                                                                                      : "0.7.3";
    // Read before the install, because afterwards the link already names the new version.
    const std::string before = f.current();
    // The version doubles as the content of the program, so reading the file through current
    // proves which archive was unpacked.
    auto installed = install_bytes(f, version, make_archive(release(version), compression));
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(f.current(), "versions/" + version);
    EXPECT_EQ(bfx_test::updates::read_file(f.root() / "current" / "bin" / "movra"), version);
    // Reading through lib/libx.so works only if the link was unpacked as a link and its target was
    // unpacked as well.
    EXPECT_EQ(bfx_test::updates::read_file(f.root() / "current" / "lib" / "libx.so"), "lib");
    struct stat info {};
    ASSERT_EQ(::stat((f.root() / "current" / "bin" / "movra").c_str(), &info), 0);
    // The archive says 04755; the mask 07777 includes the set-id and sticky bits, so the
    // comparison fails if any of them survives.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the set-id bit is dropped";
    // The version that was current stays for a step back; older ones go.
    EXPECT_TRUE(fs::exists(f.root() / before));
  }
  // Two versions remain after four installs: the last one and the one that was current before it.
  EXPECT_EQ(f.versions(), (std::vector<std::string>{"0.7.2", "0.7.3"}));
  EXPECT_FALSE(install_bytes(f, "0.7.3", make_archive(release()))) << "the current version is not replaced";
}

TEST(UpdateInstall, RefusesEntriesThatLeaveTheFolderAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  // Appends one bad entry to a complete release, so a refusal can only come from that entry and
  // not from a missing program.
  auto with = [](Entry extra) {
    auto entries = release();
    entries.push_back(std::move(extra));
    return entries;
  };
  // Link targets are judged from the folder of the link: share/l to ../../x climbs past the top,
  // and movra/../../.. does so although it begins with a plain name. "write through a link" is
  // refused even though d points to "." and the file would land inside the folder. Hard links and
  // FIFOs are refused outright, and the program must be a regular, executable file that appears
  // once.
  const std::vector<Case> cases{
      {"dot-dot", with({"../x", Entry::Kind::File, "x"})},
      {"inner dot-dot", with({"share/../../x", Entry::Kind::File, "x"})},
      {"absolute", with({"/tmp/bfx-update-x", Entry::Kind::File, "x"})},
      {"absolute link", with({"share/l", Entry::Kind::Link, "/etc"})},
      {"link out", with({"share/l", Entry::Kind::Link, "../../x"})},
      {"link up after a name", with({"share/l", Entry::Kind::Link, "movra/../../.."})},
      {"write through a link", {{"d", Entry::Kind::Link, "."}, {"d/bin/movra", Entry::Kind::File, "x", 0755}}},
      {"hard link", with({"share/h", Entry::Kind::HardLink, "bin/movra"})},
      {"fifo", with({"share/f", Entry::Kind::Fifo, ""})},
      {"no program", {{"share/notes.txt", Entry::Kind::File, "x"}}},
      {"program not executable", {{"bin/movra", Entry::Kind::File, "x", 0644}}},
      {"program is a link", {{"bin/real", Entry::Kind::File, "x", 0755}, {"bin/movra", Entry::Kind::Link, "real"}}},
      {"twice", with({"bin/movra", Entry::Kind::File, "again", 0755})},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that nothing left by one can hide or cause a failure in the
    // next.
    Folder f;
    auto installed = install_bytes(f, "0.7.0", make_archive(c.entries));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().kind, Kind::Install) << c.name;
    EXPECT_EQ(f.current(), "versions/0.6.9") << c.name;
    // Since versions() shows hidden names too, this also proves that the temporary folder of the
    // failed install was removed.
    EXPECT_EQ(f.versions(), std::vector<std::string>{"0.6.9"}) << c.name << ": nothing partial is left";
    EXPECT_FALSE(fs::exists(f.outside() / "x")) << c.name;
  }
  // The path named by the absolute case; it would exist if the leading slash had been followed.
  EXPECT_FALSE(fs::exists("/tmp/bfx-update-x"));
  Folder f;
  EXPECT_FALSE(install_bytes(f, "0.7.0", "not an archive at all"));
  // The archive is good here and the version is the bad part: it becomes a folder name, so it must
  // not carry path elements.
  EXPECT_FALSE(install_bytes(f, "../0.7.0", make_archive(release())));
  EXPECT_EQ(f.versions(), std::vector<std::string>{"0.6.9"});
}

TEST(UpdateInstall, AWriteThatFailsLeavesTheRunningVersion) {
  // A file size limit makes the writes fail part-way, as a full disk would.
  Folder f;
  // One MiB of a single letter compresses to far less than 64 KiB. The package file, which is also
  // written under the limit, therefore fits, and only the unpacked program exceeds it.
  const auto archive = make_archive({{"bin/movra", Entry::Kind::File, std::string(1 << 20, 'x'), 0755}});
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ would end the test program at the limit. Ignored, it lets the write fail
  // with EFBIG, which the install can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the hard one is kept from the old values, so the process may
  // raise the soft limit again afterwards.
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only stored here. An assertion that failed before the limit and the signal
  // handling are restored would leave the function early and impose both on later tests.
  auto installed = install_bytes(f, "0.7.0", archive);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::Install);
  // The message must tell of a failed write, so that the user does not take a full disk for a bad
  // package.
  EXPECT_NE(installed.error().text.find("could not write"), std::string::npos) << installed.error().text;
  EXPECT_EQ(f.current(), "versions/0.6.9");
  EXPECT_EQ(f.versions(), std::vector<std::string>{"0.6.9"});
}

TEST(UpdateInstall, WhatAKilledInstallLeftIsSwept) {
  Folder f;
  // Built before the fork, so the child has nothing to do but install.
  const auto archive = make_archive({{"bin/movra", Entry::Kind::File, std::string(1 << 20, 'x'), 0755}});
  // The install runs in a process that the file size limit kills part way
  // through its writes, as a kill -9 would.
  const pid_t installer = ::fork();
  ASSERT_GE(installer, 0);
  if (installer == 0) {
    // Set explicitly because an ignored signal stays ignored across a fork, and then the child
    // would survive the limit.
    std::signal(SIGXFSZ, SIG_DFL);
    // Soft and hard limits are both lowered, which is fine as they bind only the child, and the
    // child never needs them back.
    rlimit small{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)install_bytes(f, "0.7.0", archive);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(installer, &status, 0), installer);
  // If the install had returned, the child would have left through _exit(0) and this check would
  // fail; the test means something only if the writes were cut off by the signal.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // The interrupted folder begins with a dot, which sorts before the digits, so it comes first and
  // 0.6.9 second.
  const std::vector<std::string> left = f.versions();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "0.6.9");
  // The temporary name carries the process id of its writer. The child has been waited for, so
  // that id no longer belongs to a live installer and the sweep may remove the folder.
  EXPECT_EQ(bfx_core::util::temporary_owner(left[0]), installer) << left[0];
  // A link being put in place by a live install stays, as does everything
  // of the running version.
  const fs::path live_link = bfx_core::util::temporary_beside(f.root() / "current");
  fs::create_directory_symlink("versions/0.6.9", live_link);
  up::sweep_leftovers(f.folder());
  EXPECT_EQ(f.versions(), std::vector<std::string>{"0.6.9"});
  EXPECT_EQ(f.current(), "versions/0.6.9");
  // is_symlink looks at the link itself, so this shows that the link is still there whatever it
  // points to.
  EXPECT_TRUE(fs::is_symlink(live_link));
}

// An earlier release named its temporaries ".<version>.partial-<random>",
// ".<version>.replaced-<random>" and ".current-<random>", naming no writer:
// those an hour old go at start, and nothing that only looks like them.
TEST(UpdateInstall, WhatAnEarlierReleaseLeftIsSwept) {
  Folder f;
  const fs::path versions = f.root() / "versions";
  // folder selects what is made at path, a directory with a program in it or a symbolic link; age
  // is how far back its time is set, and swept is what must have happened to it after the sweep.
  struct Case {
    fs::path path;
    bool folder;
    std::chrono::seconds age;
    bool swept;
  };
  // The first four match a known form and are two hours old. The fifth has a right name but is ten
  // minutes old, short of the hour. Each of the others departs from the pattern in one point, such
  // as upper-case letters in the random part or a place in the wrong folder, and must stay however
  // old it is.
  const std::vector<Case> cases{
      {versions / ".0.7.0.partial-0123456789ab", true, std::chrono::hours(2), true},
      {versions / ".0.7.0-beta.1.partial-4321-1700000000", true, std::chrono::hours(2), true},
      {versions / ".0.7.0.replaced-aaaabbbbcccc", true, std::chrono::hours(2), true},
      {f.root() / ".current-0123456789ab", false, std::chrono::hours(2), true},
      // Still being written, perhaps, by an earlier release running now.
      {versions / ".0.7.1.partial-0123456789ab", true, std::chrono::minutes(10), false},
      // Look-alikes: not a version, not the random part, not hidden, elsewhere.
      {versions / ".notes.partial-0123456789ab", true, std::chrono::hours(2), false},
      {versions / ".0.7.0.partial-0123456789AB", true, std::chrono::hours(2), false},
      {versions / ".0.7.0.partial-mine", true, std::chrono::hours(2), false},
      {versions / "0.7.0.partial-0123456789ab", true, std::chrono::hours(2), false},
      {f.root() / ".0.7.0.partial-0123456789ab", true, std::chrono::hours(2), false},
      {versions / ".current-0123456789ab", false, std::chrono::hours(2), false},
      {f.root() / ".current-backup", false, std::chrono::hours(2), false},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      fs::create_directories(c.path / "bin");
      // The folders are not empty, so the sweep has to remove them with their contents.
      bfx_test::updates::write_file(c.path / "bin" / "movra", std::string(4096, 'x'));
      ASSERT_TRUE(bfx_test::make_older(c.path / "bin", c.age));
    } else {
      fs::create_directory_symlink("versions/0.6.9", c.path);
    }
    // Comes last because creating bin inside the folder would set its modification time to now
    // again.
    ASSERT_TRUE(bfx_test::make_older(c.path, c.age)) << c.path;
  }
  up::sweep_leftovers(f.folder());
  for (const Case& c : cases) {
    // symlink_status does not follow links. That matters for the link under versions: from there
    // its relative target leads to versions/versions/0.6.9, which does not exist, so exists()
    // would call the link gone while it is still there.
    EXPECT_EQ(fs::symlink_status(c.path).type() == fs::file_type::not_found, c.swept) << c.path;
  }
  EXPECT_EQ(f.current(), "versions/0.6.9");
  // The swept .current link pointed at the running version; its files must remain, so the link may
  // be removed but not followed.
  EXPECT_TRUE(fs::exists(versions / "0.6.9" / "bin" / "movra"));
}

TEST(UpdateInstall, OnlyAProgramFolderCanInstall) {
  Folder f;
  EXPECT_TRUE(up::program_folder(f.root() / "versions" / "0.6.9" / "bin" / "movra"));
  // The path given lies under versions, but the program reported goes through current, so it leads
  // to the new version after an update.
  EXPECT_EQ(up::program_folder(f.root() / "versions" / "0.6.9" / "bin" / "movra")->program(),
            f.root() / "current" / "bin" / "movra");
  // "dev" is not a version, and the paths after it lack the versions/<version>/bin layout.
  EXPECT_FALSE(up::program_folder(f.root() / "versions" / "dev" / "bin" / "movra"));
  EXPECT_FALSE(up::program_folder(f.root() / "build" / "app" / "movra"));
  EXPECT_FALSE(up::program_folder("/usr/bin/movra"));
  fs::remove(f.root() / "current");
  // A real directory now stands where the link was. An install switches versions by replacing that
  // link, so such a folder is not accepted.
  fs::create_directory(f.root() / "current");
  EXPECT_FALSE(up::program_folder(f.root() / "versions" / "0.6.9" / "bin" / "movra")) << "current is no link";
  EXPECT_FALSE(up::can_install()) << "the test program runs from a build tree";
}

}  // namespace update_package_test

namespace update_package_test {

// The installer of the first version lays the folder out as updates do.
TEST(UpdateInstall, TheFirstInstallScriptMakesTheProgramFolder) {
  TempDir home{"bfx-first-install"};
  const fs::path archive = home.path() / "release.tar.gz";
  bfx_test::updates::write_file(archive,
                                make_archive({{"bin/brimcott_framesift", Entry::Kind::File, "#!/bin/sh\n", 0755},
                                              {"share/movra/notes.txt", Entry::Kind::File, "notes"}}));
  const std::string script = bfx_test::source_path("scripts/install-release.sh").string();
  // Runs the script with the temporary folder as HOME and without XDG_DATA_HOME, so it writes
  // nothing to the real user's folders. The arguments are put in single quotes, so a path must not
  // contain one. The result is the status from std::system, where 0 means that the script ran and
  // succeeded.
  auto install = [&](const std::string& file, const std::string& version) {
    return std::system(("env -u XDG_DATA_HOME HOME='" + home.path().string() + "' '" + script + "' '" + file + "' '" +
                        version + "' >/dev/null 2>&1")
                           .c_str());
  };
  ASSERT_EQ(install(archive.string(), "0.6.9"), 0);
  const fs::path root = home.path() / ".local" / "lib" / "app.brimcott.framesift";
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.9");
  EXPECT_EQ(bfx_test::updates::read_file(root / "current" / "share" / "movra" / "notes.txt"), "notes");
  // The command in .local/bin points through current and not at a version, so it needs no change
  // when an update moves current.
  EXPECT_EQ(fs::read_symlink(home.path() / ".local" / "bin" / "brimcott_framesift"),
            root / "current" / "bin" / "brimcott_framesift");
  const std::string desktop = bfx_test::updates::read_file(home.path() / ".local" / "share" / "applications" /
                                                           "app.brimcott.framesift.desktop");
  EXPECT_NE(desktop.find("Exec=\"" + (root / "current" / "bin" / "brimcott_framesift").string() + "\""),
            std::string::npos)
      << desktop;
  // What the program's own updates then accept as its folder.
  EXPECT_TRUE(up::program_folder(root / "versions" / "0.6.9" / "bin" / "brimcott_framesift"));

  // Packed correctly but without bin/brimcott_framesift, so the script has to refuse it for its
  // content.
  const fs::path empty = home.path() / "empty.tar.gz";
  bfx_test::updates::write_file(empty, make_archive({{"share/x", Entry::Kind::File, "x"}}));
  EXPECT_NE(install(empty.string(), "0.7.0"), 0);
  // The version argument becomes a folder name, so path elements in it are refused as they are in
  // the updater.
  EXPECT_NE(install(archive.string(), "../0.7.0"), 0);
  EXPECT_NE(install(archive.string(), "0.6.9"), 0) << "an installed version is not replaced";
  std::vector<std::string> versions;
  for (const auto& e : fs::directory_iterator(root / "versions")) versions.push_back(e.path().filename());
  EXPECT_EQ(versions, std::vector<std::string>{"0.6.9"}) << "nothing partial is left";
  // The three refused runs must not have moved current either.
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.9");
}

}  // namespace update_package_test

namespace update_package_test {

namespace drive = brimcott_framesift_lib::drive;

// Accounts kept in memory; every save is noted, and a refusing store fails them.
class NotingStore final : public drive::AccountStore {
 public:
  // With refuse set, each save fails and the accounts given here stay as they are.
  explicit NotingStore(drive::Accounts held, bool refuse = false) : held_(std::move(held)), refuse_(refuse) {}
  drive::Accounts load() override { return held_; }
  bfx_core::Status save(const drive::Accounts& accounts) override {
    // Counted before the refusal, so a failed attempt shows in the number too.
    ++saves;
    if (refuse_) return bfx_core::fail(bfx_core::CoreError::other("keychain: refused"));
    held_ = accounts;
    return {};
  }
  const drive::Accounts& held() const { return held_; }
  int saves = 0;

 private:
  drive::Accounts held_;
  bool refuse_;
};

TEST(DriveHandOver, TakeOverKeepsWhatTheFileHoldsAndAlwaysDeletesIt) {
  // The store starts with an account that does not occur in the file, so the final content tells
  // whether it was replaced or left alone.
  const drive::Accounts before{"old@example.com", {{"old@example.com", "r0"}}};
  const drive::Accounts two{"bo@example.com", {{"ana@example.com", "r1"}, {"bo@example.com", "r2"}}};
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool refuse;
    bool taken;
    drive::Accounts held;  // in the store afterwards
    bool warned;
  };
  // The file replaces the store's accounts as a whole and is not merged with them. A valid empty
  // list clears the store, yet counts as nothing taken and gives no warning. Broken files leave
  // the store as it was and warn; among them is one with a repeated key, which a lenient JSON
  // reader would accept.
  const std::vector<Case> cases{
      {"no file", std::nullopt, false, false, before, false},
      {"two accounts", two.to_text(), false, true, two, false},
      {"an empty list", R"({"active":null,"list":[]})", false, false, {}, false},
      {"not JSON", "not json r9", false, false, before, true},
      {"no list", R"({"active":"a"})", false, false, before, true},
      {"an account without its token", R"({"list":[{"email":"a"}]})", false, false, before, true},
      {"a key twice", R"({"list":[],"list":[]})", false, false, before, true},
      {"the store refuses", two.to_text(), true, false, before, true},
  };
  for (const Case& c : cases) {
    TempDir data{"bfx-handover"};
    const fs::path file = data.path() / drive::kHandOverFile;
    if (c.file) bfx_test::updates::write_file(file, *c.file);
    // A new store for each case, always starting from the same accounts.
    NotingStore store(before, c.refuse);
    bfx_core::log::Capture capture;
    EXPECT_EQ(drive::take_over(data.path(), store), c.taken) << c.name;
    EXPECT_EQ(store.held(), c.held) << c.name;
    // Holds for the failures too: the file carries tokens, so it must not stay on disk even when
    // the store refused them.
    EXPECT_FALSE(fs::exists(file)) << c.name;
    EXPECT_EQ(capture.contains("could not keep the Google sign-in handed over by the last build"), c.warned) << c.name;
    for (const auto& record : capture.records()) {
      for (const auto& field : record.fields) {
        // "r9" occurs only in the file that is not JSON, where a parse error might quote the text
        // it failed on.
        EXPECT_EQ(field.value.find("r9"), std::string::npos) << "the file's content is never logged";
      }
    }
  }

  // A link put in the file's place is not followed: it reads as no file, and
  // its target is neither read nor touched.
  TempDir data{"bfx-handover"};
  // The target holds two valid accounts, so following the link would change the store and be
  // noticed.
  const fs::path target = data.path() / "elsewhere.json";
  bfx_test::updates::write_file(target, two.to_text());
  fs::create_symlink(target, data.path() / drive::kHandOverFile);
  NotingStore store(before);
  EXPECT_FALSE(drive::take_over(data.path(), store));
  EXPECT_EQ(store.held(), before);
  EXPECT_EQ(bfx_test::updates::read_file(target), two.to_text());
}

TEST(DriveHandOver, HandOverKeepsTheSecretServiceItemAndWritesNoFile) {
  TempDir data{"bfx-handover"};
  auto owned = std::make_unique<NotingStore>(drive::Accounts{"a@example.com", {{"a@example.com", "r1"}}});
  // Kept to look into the store after its ownership has moved to the client; it is valid only
  // while the client keeps the store alive.
  NotingStore* store = owned.get();
  drive::DriveClient client(drive::Config{}, std::move(owned));
  auto handed = client.hand_over(data.path());
  // The outer result says that the call did not fail, the inner value that nothing was handed
  // over.
  ASSERT_TRUE(handed);
  EXPECT_FALSE(*handed);
  EXPECT_EQ(store->saves, 0);
  EXPECT_EQ(store->held().list.size(), 1u);
  // No file at all may appear, whatever its name.
  EXPECT_TRUE(fs::is_empty(data.path()));
}

}  // namespace update_package_test
