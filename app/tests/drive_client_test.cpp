// The Drive client's pure parts: the accounts record and its edits, the
// status, the token reply, Drive's error answers, the item reader, the
// names and their order, the sign-in address and the PKCE pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/client.hpp"
#include "app/drive/http.hpp"
#include "app/drive/module.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace drive_client_test {

namespace drive = brimcott_framesift_lib::drive;
using bfx_core::ErrorKind;
using bfx_core::i18n::Lang;
using bfx_core::i18n::ThreadLanguage;
using bfx_core::json::Json;

// Keeps what was saved; can be told to refuse.
class MemoryStore final : public drive::AccountStore {
 public:
  // The client takes ownership of the store, so what it did is reported through loads and saves,
  // which belong to the test and must outlive the client.
  explicit MemoryStore(drive::Accounts start, int* loads, std::vector<drive::Accounts>* saves, bool refuse = false)
      : start_(std::move(start)), loads_(loads), saves_(saves), refuse_(refuse) {}
  drive::Accounts load() override {
    ++*loads_;
    return start_;
  }
  bfx_core::Status save(const drive::Accounts& accounts) override {
    // A refused save is not added to saves, so that list holds only what was accepted.
    if (refuse_) return bfx_core::fail(bfx_core::CoreError::other("refused"));
    saves_->push_back(accounts);
    return {};
  }

 private:
  drive::Accounts start_;
  int* loads_;
  std::vector<drive::Accounts>* saves_;
  bool refuse_;
};

// A configuration with a client id and secret. Without them the DriveClient calls itself
// unavailable and does not touch the store.
drive::Config with_client() {
  drive::Config config;
  config.client = drive::client_from(" id ", " secret ");
  // Nothing listens there: a revocation fails at once and is only logged.
  config.client->endpoints = {"https://127.0.0.1:9/auth", "https://127.0.0.1:9/token", "https://127.0.0.1:9/revoke"};
  return config;
}

TEST(DriveAccounts, TextReadsBothFormsAndRefusesTheRest) {
  struct Case {
    std::string text;
    drive::Accounts expected;
  };
  // A record of a single account becomes a list of one with that account active. In the list form
  // an unknown key such as "x" is passed over and a missing active stays unset. An active address
  // without a list, an entry without a token, a repeated "list" key and text that is no JSON
  // object all read as no accounts, without an error.
  const std::vector<Case> cases = {
      {R"({"email":"a@x","refreshToken":"t"})", {"a@x", {{"a@x", "t"}}}},
      {R"({"active":"b@x","list":[{"email":"a@x","refreshToken":"1"},{"email":"b@x","refreshToken":"2","x":1}]})",
       {"b@x", {{"a@x", "1"}, {"b@x", "2"}}}},
      {R"({"list":[{"email":"a@x","refreshToken":"1"}]})", {std::nullopt, {{"a@x", "1"}}}},
      {R"({"active":"a@x"})", {}},
      {R"({"list":[{"email":"a@x"}]})", {}},
      {R"({"list":[{"email":"a@x","refreshToken":"1"}],"list":[{"email":"a@x","refreshToken":"1"}]})", {}},
      {"not json", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(drive::Accounts::from_text(c.text), c.expected) << c.text;
  const drive::Accounts two{"b@x", {{"a@x", "1"}, {"b@x", "2"}}};
  // Only the list form is written, whichever form was read, and an unset active is written as
  // null.
  EXPECT_EQ(two.to_text(),
            R"({"active":"b@x","list":[{"email":"a@x","refreshToken":"1"},{"email":"b@x","refreshToken":"2"}]})");
  EXPECT_EQ(drive::Accounts::from_text(two.to_text()), two);
  EXPECT_EQ(drive::Accounts{}.to_text(), R"({"active":null,"list":[]})");
}

TEST(DriveAccounts, CurrentAndRemoval) {
  const drive::Accounts ab{std::nullopt, {{"a", "1"}, {"b", "2"}}};
  // With no active address the first of the list counts as current. An active address that is not
  // listed, like "c" below, is treated the same way.
  EXPECT_EQ(ab.current()->email, "a");
  drive::Accounts other = ab;
  other.active = "c";
  EXPECT_EQ(other.current()->email, "a");
  // current() gives a pointer, null when the list is empty, so callers have to test it before
  // using it.
  EXPECT_EQ(drive::Accounts{}.current(), nullptr);

  drive::Accounts active_a{"a", ab.list};
  // Removing the active account makes the first one left active. Removing the last one clears
  // active as well, and removing any other leaves it alone.
  active_a.remove("a");
  EXPECT_EQ(active_a, (drive::Accounts{"b", {{"b", "2"}}}));
  drive::Accounts only{"a", {{"a", "1"}}};
  only.remove("a");
  EXPECT_EQ(only, drive::Accounts{});
  drive::Accounts keeps{"b", ab.list};
  keeps.remove("a");
  EXPECT_EQ(keeps.active, "b");
}

TEST(DriveClientAccounts, WithoutAClientNothingIsReadAndNothingIsAvailable) {
  int loads = 0;
  std::vector<drive::Accounts> saves;
  drive::DriveClient client(drive::Config{},
                            std::make_unique<MemoryStore>(drive::Accounts{"a", {{"a", "1"}}}, &loads, &saves));
  // The store does hold account "a", but the status shows none: without a client the stored
  // accounts are neither shown nor loaded.
  EXPECT_EQ(client.status().to_json(), Json::parse(R"({"available":false,"email":null,"accounts":[]})"));
  EXPECT_FALSE(client.has_account("a"));
  EXPECT_EQ(loads, 0);
  auto required = client.require_account();
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().text(), "Google Drive is not set up in this build of Movra.");
}

TEST(DriveClientAccounts, EditsReadOnceAndWriteEveryChange) {
  int loads = 0;
  std::vector<drive::Accounts> saves;
  drive::DriveClient client(
      with_client(),
      std::make_unique<MemoryStore>(drive::Accounts{std::nullopt, {{"a", "1"}, {"b", "2"}}}, &loads, &saves));
  // The stored record names no active account, so "a" is shown as the first of the list.
  EXPECT_EQ(client.status().to_json(), Json::parse(R"({"available":true,"email":"a","accounts":["a","b"]})"));
  auto used = client.use_account("b");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->email, "b");
  // An address that is not listed is refused and nothing is written; the count of four saves at
  // the end depends on that.
  auto unknown = client.use_account("c");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(unknown.error().text(), drive::DriveClient::not_connected().text());

  // A second sign-in of a listed address replaces it at the end.
  ASSERT_TRUE(client.change([](drive::Accounts& accounts) {
    // The old entry goes first, so the address is never listed twice. active is set last, because
    // remove() can move it to another account.
    accounts.remove("a");
    accounts.list.push_back({"a", "new"});
    accounts.active = "a";
  }));
  EXPECT_EQ(client.accounts(), (drive::Accounts{"a", {{"b", "2"}, {"a", "new"}}}));
  // "a" was active, so "b" takes over, just as with Accounts::remove().
  client.forget("a");
  EXPECT_EQ(client.accounts(), (drive::Accounts{"b", {{"b", "2"}}}));
  // Has to exist before the sign-out, so that the line logged there is caught.
  bfx_core::log::Capture capture;
  // No address means the current account, here "b". Its revocation cannot reach the server, yet
  // the sign-out succeeds and the account is gone.
  auto out = client.sign_out(std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_TRUE(capture.contains("could not revoke the Google token"));
  EXPECT_EQ(out->to_json(), Json::parse(R"({"available":true,"email":null,"accounts":[]})"));
  auto again = client.sign_out(std::nullopt);
  ASSERT_TRUE(again);
  // One read served all these calls; everything after it worked on the accounts held in memory.
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(saves.size(), 4u);  // the use, the sign-in, the forget, the sign-out; not the empty sign-out
  EXPECT_EQ(saves.back(), drive::Accounts{});
}

TEST(DriveClientAccounts, AFailedSaveKeepsTheOldAccounts) {
  int loads = 0;
  std::vector<drive::Accounts> saves;
  drive::DriveClient client(with_client(), std::make_unique<MemoryStore>(drive::Accounts{"a", {{"a", "1"}, {"b", "2"}}},
                                                                         &loads, &saves, true));
  // The store refuses each save, so neither edit may stay: account() must go on giving "a".
  EXPECT_FALSE(client.use_account("b"));
  EXPECT_FALSE(client.change([](drive::Accounts& accounts) { accounts.list.clear(); }));
  EXPECT_EQ(client.account()->email, "a");
  client.forget("a");  // a forget goes on in memory
  // That "b" is still there to take over also shows that the clearing of the list above was
  // undone.
  EXPECT_EQ(client.account()->email, "b");
}

TEST(DriveTokens, TheReplyAsKept) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::uint64_t> expires;
    std::optional<std::string> error;
    ErrorKind kind = ErrorKind::Other;
  };
  // A lifetime that is missing, negative or fractional comes out as 3600 seconds, while 0 and the
  // largest 64-bit value are kept as given. Statuses 503 and 429 are Offline, meaning try later,
  // and invalid_grant is InvalidInput, meaning connect again.
  const std::vector<Case> cases = {
      {200, R"({"access_token":"a","expires_in":3599.5})", 3600, {}},
      {200, R"({"access_token":"a"})", 3600, {}},
      {200, R"({"access_token":"a","expires_in":0})", 0, {}},
      {200, R"({"access_token":"a","expires_in":-5})", 3600, {}},
      {200, R"({"access_token":"a","expires_in":18446744073709551615})", 18446744073709551615ull, {}},
      {200, "not json", {}, "Google gave no access token"},
      {400, "not json", {}, "Google refused the sign-in (unknown)."},
      {400,
       R"({"error":"invalid_grant"})",
       {},
       "Movra's access to Google Drive has ended. Connect Google Drive again.",
       ErrorKind::InvalidInput},
      {503, R"({"error":"backendError"})", {}, "Google is busy (backendError).", ErrorKind::Offline},
      {429, R"({"error":"rate"})", {}, "Google is busy (rate).", ErrorKind::Offline},
  };
  for (const auto& c : cases) {
    auto body = bfx_core::json::parse(c.body);
    // A body that cannot be parsed goes in as null. The status then decides the text: 200 lacks an
    // access token, 400 is a refusal with an unknown reason.
    auto got = drive::oauth::tokens(static_cast<std::uint16_t>(c.status), body ? *body : Json(nullptr));
    if (c.error) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().text(), *c.error);
      EXPECT_EQ(got.error().kind(), c.kind);
    } else {
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(got->expires_in, *c.expires);
    }
  }
}

TEST(DriveTokens, IdentityAndScope) {
  // {"email":"ana@example.com"} with and without "=" fill, and no dot at all.
  const std::string payload = "eyJlbWFpbCI6ImFuYUBleGFtcGxlLmNvbSJ9";
  struct Case {
    Json body;
    std::optional<std::string> email;
    bool drive;
  };
  const std::string scope(drive::oauth::kDriveScope);
  // The address comes from the part of the id token after the first dot. A token without a dot
  // gives no address, but the sign-in still succeeds. A reply that names no scope counts as
  // granted; one that does must hold the Drive scope as a whole word, so the same text with an "x"
  // behind it does not count.
  const std::vector<Case> cases = {
      {{{"access_token", "a"}, {"id_token", "h." + payload + ".s"}}, "ana@example.com", true},
      {{{"access_token", "a"}, {"id_token", "h." + payload + "=="}}, "ana@example.com", true},
      {{{"access_token", "a"}, {"id_token", payload}}, std::nullopt, true},
      {{{"access_token", "a"}, {"scope", "openid email"}}, std::nullopt, false},
      {{{"access_token", "a"}, {"scope", "openid " + scope + " email"}}, std::nullopt, true},
      {{{"access_token", "a"}, {"scope", scope + "x"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = drive::oauth::tokens(200, c.body);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->email, c.email) << c.body.dump();
    EXPECT_EQ(got->drive_granted, c.drive) << c.body.dump();
  }
}

TEST(DriveReplies, ErrorAnswers) {
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
    std::string text;
  };
  // Taken from the function and not written out, so the comparison holds in whichever language the
  // test runs.
  const std::string not_allowed = drive::oauth::no_drive_access();
  // A missing scope is found under errors as well as under details, and then Google's own message
  // "m" gives way to the fixed text. Any other 403 keeps the message. Where there is none, or
  // "error" is a plain string and no object, the text falls back to the HTTP status.
  const std::vector<Case> cases = {
      {403, R"({"error":{"errors":[{"reason":"insufficientPermissions"}],"message":"m"}})", ErrorKind::InvalidInput,
       not_allowed},
      {403, R"({"error":{"details":[{"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}]}})", ErrorKind::InvalidInput,
       not_allowed},
      {403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}],"message":"slow down"}})", ErrorKind::Other,
       "Google Drive refused: slow down"},
      {503, "", ErrorKind::Offline, "Google Drive is busy: HTTP 503"},
      {500, R"({"error":{"message":"backend"}})", ErrorKind::Offline, "Google Drive is busy: backend"},
      {404, R"({"error":"flat"})", ErrorKind::Other, "Google Drive refused: HTTP 404"},
  };
  for (const auto& c : cases) {
    const auto error = drive::api::Reply{static_cast<std::uint16_t>(c.status), {}, c.body}.error();
    EXPECT_EQ(error.kind(), c.kind) << c.body;
    EXPECT_EQ(error.text(), c.text) << c.body;
  }
  // An id counts only as a JSON string; the number 5 gives nothing.
  EXPECT_FALSE(drive::api::Reply::file_id(R"({"id":5})"));
  EXPECT_EQ(*drive::api::Reply::file_id(R"({"id":"x"})"), "x");
}

TEST(DriveReplies, NotAllowedIsKnownInEitherLanguage) {
  std::string english;
  std::string indonesian;
  {
    // The language holds until the end of this block, so each text is made under exactly one
    // language.
    ThreadLanguage lang(Lang::English);
    english = drive::oauth::no_drive_access();
  }
  {
    ThreadLanguage lang(Lang::Indonesian);
    indonesian = drive::oauth::no_drive_access();
    // The English text is checked while Indonesian is set. An error text may be made under one
    // language and looked at under another, so both have to be known at any time.
    EXPECT_TRUE(drive::oauth::is_no_drive_access(english));
  }
  // If both texts were the same, the checks across languages would prove nothing.
  EXPECT_NE(english, indonesian);
  EXPECT_TRUE(drive::oauth::is_no_drive_access(indonesian));
  EXPECT_FALSE(drive::oauth::is_no_drive_access("Google Drive refused: x"));
}

TEST(DriveReplies, RangeQuotingAndNumbers) {
  using drive::api::received;
  // The range names the last byte received, counted from 0, so the number of bytes is one more:
  // 524287 gives 524288, and "0-0" is one byte. The header's name matches in any case. A missing
  // or unreadable range means that nothing has arrived.
  EXPECT_EQ(received({{"Range", "bytes=0-524287"}}), 524288u);
  EXPECT_EQ(received({{"x", "y"}, {"range", "bytes=0-0"}}), 1u);
  EXPECT_EQ(received({}), 0u);
  EXPECT_EQ(received({{"RANGE", "bytes=0-x"}}), 0u);
  EXPECT_EQ(drive::api::quoted("O'Brien"), "'O\\'Brien'");
  // The backslash and the quote are each escaped once: a\'b becomes a\\\'b between quotes.
  // Escaping the quote first and the backslashes after it would double the one just added.
  EXPECT_EQ(drive::api::quoted("a\\'b"), "'a\\\\\\'b'");
  EXPECT_EQ(drive::api::decimal_u64("+123"), 123u);
  // The last value is 2 to the power of 64, one more than fits. It must be refused and not wrap
  // round to 0.
  for (const char* bad : {"+", "-1", "12x", "", " 1", "18446744073709551616"}) {
    EXPECT_FALSE(drive::api::decimal_u64(bad)) << bad;
  }
}

TEST(DriveItems, ReadAndShown) {
  // The size of 123 is dropped because the item is a folder, and the missing link reads as an
  // empty string.
  auto folder = drive::api::item(Json::parse(
      R"({"id":"f","name":"Trips","mimeType":"application/vnd.google-apps.folder","size":123,"createdTime":"c"})"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->folder);
  EXPECT_FALSE(folder->size);
  EXPECT_EQ(
      drive::DriveEntry::from(*folder).to_json().dump(),
      R"({"id":"f","name":"Trips","kind":"folder","link":"","size":null,"modifiedAt":"c","shared":false,"thumbnail":false})");
  // An entry without a modified time shows the created time "c" in its place, while a DriveFolder
  // leaves modifiedAt null.
  EXPECT_EQ(drive::DriveFolder::from(*folder).to_json().dump(),
            R"({"id":"f","name":"Trips","link":"","createdAt":"c","modifiedAt":null,"shared":false})");
  // An item needs a string id. Without one, or with an array in place of an object, there is no
  // item at all.
  EXPECT_FALSE(drive::api::item(Json::parse(R"({"id":5})")));
  EXPECT_FALSE(drive::api::item(Json::parse("[]")));
  struct Kind {
    std::string mime;
    std::string kind;
  };
  // The kind is read from the start of the media type with the case as given, so "IMAGE/JPEG" is a
  // plain file, and so is the cut-off "imag".
  for (const auto& k : std::vector<Kind>{{"image/jpeg", "image"},
                                         {"IMAGE/JPEG", "file"},
                                         {"imag", "file"},
                                         {"video/mp4", "video"},
                                         {"text/plain", "file"}}) {
    // Drive sends sizes as decimal strings, so "+7" has to come out as the number 7.
    auto item = drive::api::item(Json{{"id", "x"}, {"mimeType", k.mime}, {"size", "+7"}, {"shared", true}});
    ASSERT_TRUE(item);
    const Json shown = drive::DriveEntry::from(*item).to_json();
    EXPECT_EQ(shown["kind"], k.kind) << k.mime;
    EXPECT_EQ(shown["size"], 7);
    EXPECT_EQ(shown["shared"], true);
  }
}

TEST(DriveNames, FolderAndFileNames) {
  const std::string folder_dot = "A folder name can't start with a dot or contain / \\ or :.";
  const std::string file_bad = "A file name can't be empty, start with a dot or contain / \\ or :.";
  struct Case {
    std::string name;
    bool folder;
    std::string expected;  // the name, or the error text
    bool ok;
  };
  // Folder names end at 120 characters and file names at 255. The name with the accented letter
  // has 121 bytes but 120 characters, so characters are what is counted. The wide space U+3000 is
  // trimmed like an ordinary one, and the tab and U+0085 are refused as control characters with
  // the same text as a slash.
  const std::vector<Case> cases = {
      {"  Holiday  ", true, "Holiday", true},
      {std::string(120, 'a'), true, std::string(120, 'a'), true},
      {std::string(121, 'a'), true, "That folder name is too long.", false},
      {std::string(120, 'a').replace(0, 1, "\u00e9"), true, std::string(120, 'a').replace(0, 1, "\u00e9"), true},
      {"", true, "Enter a name for the folder.", false},
      {" \u3000 ", true, "Enter a name for the folder.", false},
      {".photos", true, folder_dot, false},
      {"a/b", true, folder_dot, false},
      {"a:b", true, folder_dot, false},
      {"a\\b", true, folder_dot, false},
      {"a\tb", true, folder_dot, false},
      {"a\u0085b", true, folder_dot, false},
      {"\u00c4rger 2024", true, "\u00c4rger 2024", true},
      {std::string(255, 'f'), false, std::string(255, 'f'), true},
      {std::string(256, 'f'), false, file_bad, false},
      {"", false, file_bad, false},
      {".hidden", false, file_bad, false},
  };
  // The expected error texts are the English ones, so the language is fixed for this test.
  ThreadLanguage lang(Lang::English);
  for (const auto& c : cases) {
    auto got = drive::entry_name(c.name, c.folder);
    if (c.ok) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(got.error().text(), c.expected) << c.name;
    }
  }
}

TEST(DriveNames, FreeNames) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string expected;
  };
  // Counting starts at 2 and takes the first free number, placed before the last dot: "archive.tar
  // 2.gz". A leading dot starts no extension, so ".env" gets its number at the end. Case matters:
  // "img.jpg" is free although "IMG.jpg" is taken.
  const std::vector<Case> cases = {
      {"IMG.jpg", {"IMG.jpg", "IMG 2.jpg"}, "IMG 3.jpg"},
      {".env", {".env"}, ".env 2"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {"img.jpg", {"IMG.jpg"}, "img.jpg"},
      {"plain", {"plain", "plain 2"}, "plain 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(drive::free_name(c.name, c.taken), c.expected) << c.name;
}

TEST(DriveNames, NaturalOrder) {
  struct Case {
    std::string a;
    std::string b;
  };
  // a before b in each.
  const std::vector<Case> cases = {
      {"img2", "img10"}, {"Photo 9", "photo 10"}, {"IMG2", "img2"}, {"a01", "a1"},
      {"a", "a1"},       {"b", "\u00c4b"},        {"x007", "x8"},   {"9", "a"},
  };
  for (const auto& c : cases) {
    // Runs of digits compare as numbers, so 2 comes before 10. Case and leading zeros count only
    // when the rest is equal; then the bytes decide, which puts "IMG2" before "img2" and "a01"
    // before "a1".
    EXPECT_TRUE(drive::by_name(c.a, c.b) < 0) << c.a << " " << c.b;
    EXPECT_TRUE(drive::by_name(c.b, c.a) > 0) << c.a << " " << c.b;
  }
  EXPECT_TRUE(drive::by_name("same", "same") == 0);

  // The fast comparison agrees with the order told on the lower-cased parts.
  auto by_parts = [](const std::string& a, const std::string& b) -> int {
    // A slow and plain model of the order. Each part is a pair of whether it is digits and its
    // lower-cased text.
    const auto x = drive::name_parts(a);
    const auto y = drive::name_parts(b);
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      std::string p = x[i].second;
      std::string q = y[i].second;
      if (x[i].first && y[i].first) {
        // With the leading zeros gone, the longer run is the larger number, so nothing is
        // converted and no length can overflow. A run of zeros only makes find_first_not_of return
        // npos; the min turns that into erasing the whole run, and "0" and "00" become equal.
        p.erase(0, std::min(p.find_first_not_of('0'), p.size()));
        q.erase(0, std::min(q.find_first_not_of('0'), q.size()));
        if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
      }
      if (int c = p.compare(q); c != 0) return c < 0 ? -1 : 1;
    }
    // When all the shared parts are equal, the name with fewer parts comes first: "a" before "a1".
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    // The last word goes to the bytes of the original names, so only identical names compare as
    // equal and the order does not depend on how a list was arranged before.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  };
  // Chosen to differ in one respect at a time where possible: case, leading zeros, accents, a
  // space before the number, the empty name.
  const std::vector<std::string> names = {
      "IMG_0001.JPG", "img_1.jpg",   "IMG_10.JPG", "img_9",  "\u00c4rger", "\u00e4rger 2",
      "\u00c9COLE10", "\u00e9cole9", "Zeta",       "zeta",   "z",          "a0",
      "a00",          "a",           "1",          "01",     "",           "\u0130x",
      "ix",           "DSC 5",       "dsc5",       "dsc 05", "Photo 9"};
  for (const auto& a : names) {
    // Each of the 23 names meets all of them, itself included and in both orders, which makes 529
    // comparisons.
    for (const auto& b : names) {
      const auto got = drive::by_name(a, b);
      const int sign = got < 0 ? -1 : (got == 0 ? 0 : 1);
      EXPECT_EQ(sign, by_parts(a, b)) << a << " | " << b;
    }
  }
  const auto parts = drive::name_parts("IMG_0012.JPG");
  ASSERT_EQ(parts.size(), 3u);
  // The zeros stay in the part as it is split off; only the comparison passes over them. Letters,
  // as in ".jpg" below, are already in lower case.
  EXPECT_EQ(parts[1], (std::pair<bool, std::string>{true, "0012"}));
  EXPECT_EQ(parts[2].second, ".jpg");
}

TEST(DriveNames, TreeIds) {
  // Letters, digits, dash and underscore are allowed, with a length of 1 to 200.
  EXPECT_TRUE(drive::is_tree_id("abc-DEF_123"));
  EXPECT_TRUE(drive::is_tree_id(std::string(200, 'a')));
  for (const std::string& bad : {std::string(201, 'a'), std::string("a.b"), std::string(""), std::string("a b")}) {
    EXPECT_FALSE(drive::is_tree_id(bad)) << bad;
  }
}

TEST(DriveSignIn, AddressAndPkce) {
  // The endpoints are left empty, and the addresses below show that Google's public ones are then
  // used.
  drive::oauth::Client client{"cid", "secret", {}, {}};
  const std::string url = drive::oauth::auth_url(client, "http://127.0.0.1:5000", "chal", "st");
  // The whole address is compared, so the order of the parameters is fixed too. Spaces in the
  // scope become plus signs, while colons and slashes are percent-encoded.
  EXPECT_EQ(url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"
            "&response_type=code&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file"
            "&code_challenge=chal&code_challenge_method=S256&state=st&access_type=offline"
            "&prompt=consent+select_account");
  // The folder picker asks for the Drive scope alone, without openid and email, and adds the
  // parameters that let the user pick folders.
  const std::string picker = drive::oauth::picker_url(client, "http://127.0.0.1:5000", "chal", "st", std::nullopt);
  EXPECT_EQ(picker,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"
            "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&code_challenge=chal"
            "&code_challenge_method=S256&state=st&access_type=offline&prompt=consent&trigger_onepick=true"
            "&allow_folder_selection=true&mimetypes=application%2Fvnd.google-apps.folder");
  // The hint goes at the end and changes nothing before it. The plus in the address must be sent
  // as %2B, since a bare plus would be read as a space.
  EXPECT_EQ(drive::oauth::picker_url(client, "http://127.0.0.1:5000", "chal", "st", std::string("a+b@x")),
            picker + "&login_hint=a%2Bb%40x");
  // An endpoint that cannot be read as an address gives an empty string and no error, so callers
  // have to check for it.
  client.endpoints.auth = "not an address";
  EXPECT_EQ(drive::oauth::auth_url(client, "r", "c", "s"), "");
  EXPECT_EQ(drive::oauth::picker_url(client, "r", "c", "s", std::nullopt), "");

  auto pair = drive::oauth::pkce();
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->verifier.size(), 64u);
  EXPECT_TRUE(std::all_of(pair->verifier.begin(), pair->verifier.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // The 64 hex digits have the shape of two version 4 UUIDs without dashes. The version digit
  // stands at index 12 in each, so at 12 and at 32 + 12 = 44.
  EXPECT_EQ(pair->verifier[12], '4');
  EXPECT_EQ(pair->verifier[44], '4');
  // A SHA-256 digest has 32 bytes, which is 44 characters in base64 with its fill and 43 without.
  // The next check makes sure that the URL form of the alphabet is used.
  EXPECT_EQ(pair->challenge.size(), 43u);
  EXPECT_EQ(pair->challenge.find_first_of("+/="), std::string::npos);
  // RFC 7636's example pair.
  EXPECT_EQ(drive::oauth::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DriveSignIn, RedirectQueries) {
  using drive::oauth::parse_redirect;
  // The value is decoded, and the first of two equal keys wins: the later "z" is ignored.
  EXPECT_EQ(parse_redirect("a=1&state=x+y%21&state=z", "state"), "x y!");
  // A key with an empty value is found and gives an empty string, which differs from the missing
  // key in the next line, where "codes" must not pass for "code".
  EXPECT_EQ(parse_redirect("code=", "code"), "");
  EXPECT_FALSE(parse_redirect("codes=1", "code"));
  // The ids are trimmed and then held to the rule for tree ids, so the empty one, "a b" and the
  // one of 201 characters are left out without failing the rest.
  EXPECT_EQ(drive::oauth::picked_ids("picked_file_ids=%20abc%20,a-b,,a%20b,x_y," + std::string(201, 'q')),
            (std::vector<std::string>{"abc", "a-b", "x_y"}));
  EXPECT_TRUE(drive::oauth::picked_ids("x=1").empty());
}

TEST(DriveModule, ShareLinksAndTestSettings) {
  for (const char* good : {"https://wa.me/", "https://drive.google.com/drive/folders/x"}) {
    EXPECT_TRUE(drive::is_share_link(good)) << good;
  }
  // The check is on the exact start of the link, including the slash after the host. A bare host,
  // plain http and a scheme in capitals are therefore all refused.
  for (const char* bad :
       {"https://drive.google.com", "HTTPS://drive.google.com/x", "http://drive.google.com/x", "https://wa.me", ""}) {
    EXPECT_FALSE(drive::is_share_link(bad)) << bad;
  }
  // Id and secret may carry spaces round them, and an endpoint given here takes the place of the
  // default.
  auto config = drive::config_with(Json::parse(R"({"clientId":" id ","clientSecret":"s","token":"https://t/"})"));
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->client);
  EXPECT_EQ(config->client->id, "id");
  EXPECT_EQ(config->client->endpoints.token, "https://t/");
  // A blank id still gives a valid configuration, only without a client. A value of the wrong
  // type, as in the next line, refuses the whole configuration.
  EXPECT_FALSE(drive::config_with(Json::parse(R"({"clientId":" ","clientSecret":"s"})"))->client);
  EXPECT_FALSE(drive::config_with(Json::parse(R"({"retryBaseMs":"1"})")));
  EXPECT_FALSE(drive::config_with(Json::parse("[]")));
}

TEST(DriveHttp, FormEncoding) {
  // A space becomes a plus, the star stays as it is, the tilde is encoded, and the accented letter
  // is encoded byte by byte as two escapes.
  EXPECT_EQ(drive::http::form_encode({{"a b", "x*y~z/\u00e9"}, {"k", ""}}), "a+b=x*y%7Ez%2F%C3%A9&k=");
  // Decoding is lenient: an escape that is not hex stays as text, the empty piece between two
  // ampersands is skipped, and a key without an equals sign gets an empty value.
  EXPECT_EQ(drive::http::form_decode("a+b=%7e%zz&&k"),
            (std::vector<std::pair<std::string, std::string>>{{"a b", "~%zz"}, {"k", ""}}));
}

}  // namespace drive_client_test
