/*
 * Pins the exact wording of errors in their two forms: to_string, with a fixed English frame, and
 * user_message, worded in the language in force when it is called. The tests build errors through
 * the CoreError factories, switch language with a LanguageScope guard, and read back the text, the
 * ErrorCode and the JSON payload. The last two tests cover the layer beneath: how a locale code
 * becomes a Lang, and how a per-thread override sits over the shared language. Checks made outside
 * a guard expect English, so English must be in force when a test starts.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/i18n.hpp"
#include "test_support.hpp"

using bfx_core::CoreError;
using bfx_core::error::ErrorCode;
using bfx_core::error::ErrorPayload;
using bfx_core::error::SystemError;
using bfx_core::i18n::Lang;

TEST(CoreErrorTest, TextsInBothLanguages) {
  struct Case {
    CoreError error;
    const char* english_text;
    const char* english_user;
    const char* indonesian_user;
  };
  // The frame is translated and the detail is passed through: "boom" stays "boom" in both
  // languages. invalid_input shows the user the bare detail, while offline and other have no frame
  // in either form.
  const Case cases[] = {
      {CoreError::database("boom"), "database error: boom", "database error: boom", "kesalahan katalog: boom"},
      {CoreError::not_found("x"), "not found: x", "not found: x", "tidak ditemukan: x"},
      {CoreError::invalid_input("nama salah"), "invalid input: nama salah", "nama salah", "nama salah"},
      {CoreError::unsupported("heic"), "unsupported format: heic", "unsupported format: heic",
       "format tidak didukung: heic"},
      {CoreError::decode("bad"), "decode failed: bad", "decode failed: bad", "gambar tidak dapat dibaca: bad"},
      {CoreError::cancelled(), "operation cancelled", "operation cancelled", "operasi dibatalkan"},
      {CoreError::model("m"), "model error: m", "model error: m", "kesalahan model: m"},
      {CoreError::offline("no net"), "no net", "no net", "no net"},
      {CoreError::other("odd"), "odd", "odd", "odd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.english_text);
    EXPECT_EQ(c.error.user_message(), c.english_user);
    // Must come after the English checks. The guard ends with this pass of the loop, so the next
    // case starts in English again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(c.error.user_message(), c.indonesian_user);
    // Asked a second time because the language has changed since the first: the log form must not
    // follow it.
    EXPECT_EQ(c.error.to_string(), c.english_text);
  }
}

TEST(CoreErrorTest, IoErrorsByKind) {
  const auto missing = CoreError::io_errno("/a/b.jpg", ENOENT);
  // The path, the system's own wording, then the errno value; ENOENT is 2 on Linux.
  EXPECT_EQ(missing.to_string(), "/a/b.jpg: No such file or directory (os error 2)");
  EXPECT_EQ(bfx_core::error::code_of(missing), ErrorCode::NotFound);
  {
    // The block ends the guard early; the error made before it still answers in Indonesian, so the
    // wording is chosen on reading, not on creation.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(missing.user_message(), "/a/b.jpg: berkas atau folder tidak ditemukan");
    EXPECT_EQ(CoreError::io_errno("/p", EACCES).user_message(), "/p: akses ditolak");
    // EPERM and EACCES are separate errno values that share one phrase for the user.
    EXPECT_EQ(CoreError::io_errno("/p", EPERM).user_message(), "/p: akses ditolak");
    EXPECT_EQ(CoreError::io_errno("/p", ENOSPC).user_message(), "/p: disk penuh");
    EXPECT_EQ(CoreError::io_errno("/p", EIO).user_message(), "/p: drive tidak dapat dibaca atau ditulisi");
    // A program-made error reads the same in both languages.
    EXPECT_EQ(CoreError::io("/p", SystemError::custom("no port to listen on")).user_message(),
              "/p: no port to listen on");
  }
  EXPECT_EQ(bfx_core::error::code_of(CoreError::io_errno("/p", EACCES)), ErrorCode::PermissionDenied);
  EXPECT_EQ(bfx_core::error::code_of(CoreError::io_errno("/p", ENOSPC)), ErrorCode::DiskFull);
  // EIO has a phrase of its own for the user but the general Io code; an error with no system
  // cause, as in the next check, is Internal.
  EXPECT_EQ(bfx_core::error::code_of(CoreError::io_errno("/p", EIO)), ErrorCode::Io);
  EXPECT_EQ(bfx_core::error::code_of(CoreError::other("x")), ErrorCode::Internal);
}

// What reaches the window names the failure in plain words of the current
// language, never the system's number; the log keeps the English form.
TEST(CoreErrorTest, SystemErrorsReachTheUserInPlainWords) {
  // The EPROTO row holds Linux's number for it, 71, so a renumbered platform would need another
  // text there.
  struct Case {
    int code;
    const char* english;
    const char* indonesian;
  } cases[] = {
      {ENOENT, "file or folder not found", "berkas atau folder tidak ditemukan"},
      {EACCES, "access denied", "akses ditolak"},
      {ENOSPC, "disk full", "disk penuh"},
      {EROFS, "the drive can only be read, not written", "drive hanya dapat dibaca, tidak dapat ditulisi"},
      {EEXIST, "a file or folder with this name already exists", "berkas atau folder dengan nama ini sudah ada"},
      {ENOTDIR, "part of the path is not a folder", "sebagian jalur bukan folder"},
      {EISDIR, "this is a folder, not a file", "ini folder, bukan berkas"},
      {EIO, "the drive could not be read or written", "drive tidak dapat dibaca atau ditulisi"},
      {ENAMETOOLONG, "the name is too long", "nama terlalu panjang"},
      {ENOTCONN, "the drive is not connected", "drive tidak terhubung"},
      // A rare one: the system's own text, or a numbered system error.
      {EPROTO, "Protocol error", "kesalahan sistem 71"},
  };
  for (const Case& c : cases) {
    const CoreError error = CoreError::io_errno("/p/a.jpg", c.code);
    EXPECT_EQ(error.user_message(), std::string("/p/a.jpg: ") + c.english);
    // The payload takes the user's wording, not the log's, so it carries no "(os error" part.
    EXPECT_EQ(bfx_core::error::ErrorPayload::from(error).message, std::string("/p/a.jpg: ") + c.english);
    // The expected text is built from SystemError itself, which leaves the system's wording free
    // to differ; the next check still demands the number.
    EXPECT_EQ(error.to_string(), "/p/a.jpg: " + SystemError::from_errno(c.code).text());
    EXPECT_NE(error.to_string().find("(os error "), std::string::npos);
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(error.user_message(), std::string("/p/a.jpg: ") + c.indonesian);
    // user_text is the phrase alone; user_message is the path, ": " and that phrase.
    EXPECT_EQ(SystemError::from_errno(c.code).user_text(), c.indonesian);
  }
}

TEST(CoreErrorTest, IoPathWithInvalidUtf8IsRepaired) {
  const auto e = CoreError::io(std::filesystem::path("/a/\xff.jpg"), SystemError::custom("x"));
  // The byte 0xFF can never occur in UTF-8; it is replaced by U+FFFD, whose UTF-8 form is EF BF
  // BD, and the rest of the path is kept.
  EXPECT_EQ(e.path(), "/a/\xEF\xBF\xBD.jpg");
}

TEST(CoreErrorTest, MissingRowFollowsLanguageAtCreation) {
  const auto english = CoreError::missing_row();
  EXPECT_EQ(english.user_message(), "not found: record");
  bfx_test::LanguageScope id(Lang::Indonesian);
  // Made under the guard on purpose: the word for the row is fixed here, while the frame around it
  // is chosen on reading. That is why to_string below mixes English "not found" with "data".
  const auto indonesian = CoreError::missing_row();
  EXPECT_EQ(indonesian.user_message(), "tidak ditemukan: data");
  EXPECT_EQ(indonesian.to_string(), "not found: data");
}

TEST(CoreErrorTest, PayloadJsonHasCodeThenMessage) {
  // Compared as one string, so the order of the keys counts as well as their values.
  EXPECT_EQ(ErrorPayload::from(CoreError::missing_row()).to_json_text(),
            R"({"code":"not_found","message":"not found: record"})");
  EXPECT_EQ(CoreError::json("bad").to_string(), "serialization error: bad");
}

TEST(CoreErrorTest, PayloadJsonNamesEveryCodeAndReplacesBrokenText) {
  struct Case {
    ErrorCode code;
    std::string message;
    std::string json;
  };
  const Case cases[] = {
      {ErrorCode::Database, "x", R"({"code":"database","message":"x"})"},
      {ErrorCode::DiskFull, "", R"({"code":"disk_full","message":""})"},
      {ErrorCode::Internal, "say \"no\"", R"({"code":"internal","message":"say \"no\""})"},
      // A broken byte goes out as U+FFFD rather than failing the whole reply.
      {ErrorCode::Io, "a\xff", "{\"code\":\"io\",\"message\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const Case& c : cases) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((ErrorPayload{c.code, c.message}.to_json_text()), c.json) << c.message;
  }
}

TEST(LangTest, FromCode) {
  struct Case {
    const char* code;
    Lang expected;
  };
  // Case, outer blanks and the separator after "id" do not matter. "in" is accepted alone or
  // before a hyphen but not before an underscore, and "ind" shows that a matching start is not
  // enough.
  const Case cases[] = {{"id-ID", Lang::Indonesian}, {"ID", Lang::Indonesian}, {"  id_ID\t", Lang::Indonesian},
                        {"in-ID", Lang::Indonesian}, {"in", Lang::Indonesian}, {"in_ID", Lang::English},
                        {"ind", Lang::English},      {"en-US", Lang::English}, {"es", Lang::English},
                        {"", Lang::English}};
  for (const auto& c : cases) EXPECT_EQ(Lang::from_code(c.code), c.expected) << c.code;
}

TEST(LangTest, ThreadOverrideBeatsCurrentOnThatThreadOnly) {
  using bfx_core::i18n::tr;
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(tr("en", "id"), "id");
  {
    // Covers the shared Indonesian setting for this thread alone, until the block ends.
    bfx_core::i18n::ThreadLanguage english(Lang::English);
    EXPECT_EQ(tr("en", "id"), "en");
    std::string other;
    // The new thread has no override and sees the shared language. The join must come before
    // `other` is read, or the two threads would race on it.
    std::thread([&] { other = tr("en", "id"); }).join();
    EXPECT_EQ(other, "id");
  }
  // With the override gone, the shared language shows through again.
  EXPECT_EQ(tr("en", "id"), "id");
}
