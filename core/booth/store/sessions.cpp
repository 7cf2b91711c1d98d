/*
 * Keeps the rows of booth_sessions and turns finished sessions into photo files that can be handed
 * out. A session starts as 'capturing', moves to 'review' when set_composite stores its paths, and
 * becomes finished through finish_session or add_prints. Reads of whole sessions share one column
 * list and one row mapper, and the photo list travels as JSON text between the row and
 * SessionPhoto. Guest photos, file lists and exports go through final_photo, which tests status
 * and disk at the time of the call, so a stored path alone is not enough.
 */
#include "core/booth/store/sessions.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/booth/store/events.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"
#include "core/util/place.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::booth::store {

namespace fs = std::filesystem;

namespace {

// The order of these columns is the order in which session_row reads them; a column added or moved
// here must be added or moved there too.
constexpr std::string_view kSessionColumns =
    "SELECT id, event_id, number, token, status, started_at, finished_at, photos_json, composite_path, print_path, "
    "print_count FROM booth_sessions";

// The condition brings its own leading space, as in " WHERE id = ?1", because the column text ends
// directly after the table name.
std::string session_sql(std::string_view condition) { return std::string(kSessionColumns) + std::string(condition); }

// Status and photos pass through local strings because both need parsing. Neither can make the row
// fail: an unknown status becomes Failed, and an unreadable photo list leaves s.photos empty, so
// one damaged row does not stop a whole list from loading.
BoothSession session_row(db::RowReader& r) {
  BoothSession s;
  std::string status, photos;
  r.into(s.id, s.event_id, s.number, s.token, status, s.started_at, s.finished_at, photos, s.composite_path,
         s.print_path, s.print_count);
  s.status = parse_status(status);
  if (auto list = read_photos(photos)) s.photos = std::move(*list);
  return s;
}

// JSON has no NaN, so a null inside a box is turned back into NaN here, the reverse of what write
// does.
template <class C>
float face_number(C& c) {
  if (c.take_null()) return std::numeric_limits<float>::quiet_NaN();
  return json::read_f32(c);
}

// Face boxes: lists of four numbers, null for NaN.
struct FacesCodec {
  using Faces = std::vector<std::array<float, 4>>;
  static json::Json write(const Faces& faces) {
    json::Json out = json::Json::array();
    for (const auto& box : faces) {
      json::Json b = json::Json::array();
      for (float f : box) b.push_back(json::f32(f));
      out.push_back(std::move(b));
    }
    return out;
  }
  template <class C>
  static void read_at(C& c, Faces& out) {
    json::read_list(c, [&](C& face) {
      std::array<float, 4> box{};
      std::size_t n = 0;
      json::read_list(face, [&](C& number) {
        // Tested before the store: box has room for indexes 0 to 3, so a fifth number would land
        // outside it.
        if (n == 4) number.fail("invalid length 5, expected an array of length 4");
        box[n++] = face_number(number);
      });
      // Catches boxes that are too short, which the check above cannot see: [1,2,3] ends with n =
      // 3 and is refused rather than padded with zeros.
      if (n != 4) face.fail(fmt::format("invalid length {}, expected an array of length 4", n));
      out.push_back(box);
    });
  }
};

// One table serves both photos_json and read_photos, so writing and reading cannot drift apart.
// Renaming a key here also affects rows already stored, which still hold the old key.
constexpr auto photo_fields() {
  using json::field;
  using json::required;
  return json::table<SessionPhoto>("SessionPhoto", required("shot", &SessionPhoto::shot),
                                   required("path", &SessionPhoto::path), field("rawPath", &SessionPhoto::raw_path),
                                   required("capturedAt", &SessionPhoto::captured_at),
                                   field<FacesCodec>("faces", &SessionPhoto::faces));
}

// Compares the extension without regard to ASCII case: "a.JPG" and "a.jpeg" pass, "a.png" does
// not. A file named just ".jpg" has no extension for std::filesystem and is refused as well.
bool jpeg_name(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (!util::is_valid_utf8(ext)) return false;
  const std::string lower = util::ascii_lower(ext);
  return lower == ".jpg" || lower == ".jpeg";
}

// A finished session's final photo file, when it has one.
std::optional<fs::path> final_photo(const BoothSession& s) {
  // The status is tested before the path, so a session in review has no final photo although
  // set_composite has already stored its composite.
  if (!s.finished() || !s.composite_path) return std::nullopt;
  fs::path path(*s.composite_path);
  if (!regular_file_at(path)) return std::nullopt;
  return path;
}

// Pads to four digits without cutting longer numbers: 7 gives "0007" and 12345 stays "12345".
std::string numbered(std::string_view event_name, std::int64_t number) {
  return fmt::format("{} {:04}", bfx_core::booth::folder_safe(event_name), number);
}

// Uses lstat, not stat, so a link is seen as itself; with stat a dangling link would look like a
// free name.
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Copies source under a hidden name beside the target, then places it at the
// first free name of base.jpg, base (2).jpg, …: an entry of any kind (a
// dangling link too) counts as taken, and a name taken meanwhile moves on to
// the next number instead of being replaced.
Result<fs::path> copy_as_new(const fs::path& source, const fs::path& folder, const std::string& base) {
  const auto name = [&](int n) {
    return folder / bfx_core::booth::fit_name(base, n < 2 ? std::string(".jpg") : fmt::format(" ({}).jpg", n));
  };
  // A first guess at the free name, made before the copy so that a failed copy can report the
  // target path instead of the temporary one. The loop below tests the name again, since the copy
  // takes time.
  int n = 1;
  while (entry_exists(name(n))) ++n;
  // A short hidden name, so the temporary fits however long the final name is.
  const fs::path temporary = util::temp_path(folder / "export.jpg");
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::none, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(CoreError::io(name(n), ec));
  }
  for (;; ++n) {
    const fs::path target = name(n);
    if (entry_exists(target)) continue;
    auto placed = util::place(temporary, target);
    if (placed) return target;
    // Placing failed. If the target exists by now, another writer took the name and the next
    // number is tried with the same temporary; otherwise the failure has another cause, and the
    // temporary is removed before it is reported.
    if (entry_exists(target)) continue;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(placed.error());
  }
}

// Runs one statement in its own write and passes on just success or the error. The value execute
// returns is dropped, which is why an id without a row still counts as success.
Status update(db::Database& db, std::string_view sql, auto... args) {
  return db.write([&](db::Connection& c) -> Status {
    auto n = c.execute(sql, args...);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace

// Uses the enum value as an index, so kStatusTexts must keep the order of SessionStatus: Saved is
// 3 and gives "saved".
std::string_view status_text(SessionStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

// The reverse of status_text: "kept" matches at index 4 and becomes Kept.
SessionStatus parse_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<SessionStatus>(i);
  }
  return SessionStatus::Failed;
}

// Cancelled, Failed and Deleted sessions are over but do not count as finished here.
// recent_sessions repeats these three statuses in SQL, so a change must be made in both places.
bool is_finished(SessionStatus status) {
  return status == SessionStatus::Printed || status == SessionStatus::Saved || status == SessionStatus::Kept;
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string photos_json(const std::vector<SessionPhoto>& photos) {
  json::Json out = json::Json::array();
  for (const auto& p : photos) out.push_back(photo_fields().write(p));
  return json::dump(out);
}

// Each list element is read directly into a new entry at the end of out. On an error the caller
// gets the message and none of the entries read so far.
std::expected<std::vector<SessionPhoto>, std::string> read_photos(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    std::vector<SessionPhoto> out;
    json::read_list(
        c, [&](json::TextCursor& e) { json::read_table<json::TextCursor>(e, photo_fields(), out.emplace_back()); });
    c.finish();
    return out;
  });
}

CoreError session_not_found(std::int64_t id) {
  return CoreError::not_found(
      i18n::tr(fmt::format("photobooth session {}", id), fmt::format("sesi photobooth {}", id)));
}

// Takes a connection, so it can run inside a read or write the caller has already opened. A
// missing row is an empty optional here; get_session turns it into NotFound.
Result<std::optional<BoothSession>> load_session(db::Connection& c, std::int64_t session_id) {
  return db::read_first(c, session_sql(" WHERE id = ?1"), session_row, session_id);
}

Result<BoothSession> get_session(db::Database& db, std::int64_t session_id) {
  auto s = db.read([&](db::Connection& c) { return load_session(c, session_id); });
  if (!s) return fail(s.error());
  if (!*s) return fail(session_not_found(session_id));
  return std::move(**s);
}

// The token is a random UUID without its dashes: 36 characters become 32. It is made before the
// write starts, so a failure there leaves the database untouched.
Result<BoothSession> create_session(db::Database& db, std::int64_t event_id) {
  auto uuid = util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  std::string token;
  for (char ch : *uuid) {
    if (ch != '-') token.push_back(ch);
  }
  // The event check, the number and the insert share one write, which keeps the number read and
  // the row that uses it together. The check lets an unknown event answer with event_not_found.
  auto id = db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto found = db::read_first(
        c, "SELECT id FROM booth_events WHERE id = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); },
        event_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(event_not_found(event_id));
    // MAX is NULL for an event without sessions; COALESCE makes it 0, so the first number is 1.
    auto number = db::read_value<std::int64_t>(
        c, "SELECT COALESCE(MAX(number), 0) + 1 FROM booth_sessions WHERE event_id = ?1", event_id);
    if (!number) return fail(number.error());
    auto inserted = c.execute(
        "INSERT INTO booth_sessions (event_id, number, token, status, started_at) VALUES (?1, ?2, ?3, 'capturing', ?4)",
        event_id, *number, token, util::now_ms());
    if (!inserted) return fail(inserted.error());
    return c.last_insert_rowid();
  });
  if (!id) return fail(id.error());
  // Read back from the table so that columns the INSERT leaves out, such as print_count, carry
  // their stored values.
  return get_session(db, *id);
}

// Tells the number but does not reserve it: create_session works out its own inside its write, so
// the two can differ if a session is created in between.
Result<std::int64_t> next_session_number(db::Database& db, std::int64_t event_id) {
  return db.read([&](db::Connection& c) {
    return db::read_value<std::int64_t>(
        c, "SELECT COALESCE(MAX(number), 0) + 1 FROM booth_sessions WHERE event_id = ?1", event_id);
  });
}

Status set_photos(db::Database& db, std::int64_t session_id, const std::vector<SessionPhoto>& photos) {
  return update(db, "UPDATE booth_sessions SET photos_json = ?2 WHERE id = ?1", session_id, photos_json(photos));
}

Status set_composite(db::Database& db, std::int64_t session_id, std::string_view composite, std::string_view print) {
  return update(db, "UPDATE booth_sessions SET composite_path = ?2, print_path = ?3, status = 'review' WHERE id = ?1",
                session_id, composite, print);
}

// Stamps finished_at for whatever status it is given, so a cancelled session gets an end time too,
// although is_finished is false for it.
Status finish_session(db::Database& db, std::int64_t session_id, SessionStatus status) {
  return update(db, "UPDATE booth_sessions SET status = ?2, finished_at = ?3 WHERE id = ?1", session_id,
                status_text(status), util::now_ms());
}

// The count rises whatever the status is, but the status changes from just the three named: a
// deleted session with 2 prints given 1 more has 3 and stays deleted.
Status add_prints(db::Database& db, std::int64_t session_id, std::int64_t copies) {
  return update(db,
                "UPDATE booth_sessions SET print_count = print_count + ?2, status = CASE WHEN status IN ('kept', "
                "'saved', 'review') THEN 'printed' ELSE status END WHERE id = ?1",
                session_id, copies);
}

Status set_session_template(db::Database& db, std::int64_t session_id, std::string_view template_id) {
  return catalog::settings::set(db, "booth.session_template." + std::to_string(session_id), std::string(template_id));
}

// The conditions are part of the query, so the limit counts matching sessions: a cancelled one
// takes no place in the result. The disk is not looked at.
Result<std::vector<BoothSession>> recent_sessions(db::Database& db, std::int64_t event_id, std::int64_t limit) {
  return db.read([&](db::Connection& c) {
    return db::read_all(c,
                        session_sql(" WHERE event_id = ?1 AND composite_path IS NOT NULL AND status IN ('printed', "
                                    "'saved', 'kept') ORDER BY number DESC LIMIT ?2"),
                        session_row, event_id, limit);
  });
}

Result<std::optional<BoothSession>> finished_session_by_token(db::Database& db, std::string_view token,
                                                              std::int64_t event_id) {
  auto s = db.read([&](db::Connection& c) {
    return db::read_first(c, session_sql(" WHERE token = ?1 AND event_id = ?2"), session_row, token, event_id);
  });
  if (!s) return fail(s.error());
  // An unknown token, a token of another event, an unfinished session and one without a composite
  // give the same empty answer, so the caller cannot tell them apart.
  if (!*s || !(*s)->finished() || !(*s)->composite_path) return std::optional<BoothSession>();
  return s;
}

std::string guest_photo_name(std::string_view event_name, std::int64_t number) {
  return numbered(event_name, number) + ".jpg";
}

Result<GuestPhoto> guest_photo(db::Database& db, std::int64_t session_id) {
  auto s = get_session(db, session_id);
  if (!s) return fail(s.error());
  if (!s->finished()) {
    return fail(CoreError::invalid_input(i18n::tr("This session is not finished.", "Sesi ini belum selesai.")));
  }
  auto e = get_event(db, s->event_id);
  if (!e) return fail(e.error());
  // The event and session are moved into out here, so the lines below must read out.session and
  // out.event, not s and e.
  GuestPhoto out{std::move(*e), std::move(*s), std::nullopt};
  if (auto path = final_photo(out.session); path && jpeg_name(*path)) {
    out.photo = std::pair{*path, guest_photo_name(out.event.name, out.session.number)};
  }
  return out;
}

// One unknown id fails the whole call, while a session without a final photo is skipped.
Result<std::vector<fs::path>> composite_files(db::Database& db, const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, fs::path>> taken;
  for (std::int64_t id : ids) {
    auto s = get_session(db, id);
    if (!s) return fail(s.error());
    if (auto path = final_photo(*s)) taken.emplace_back(s->number, std::move(*path));
  }
  // Numbers repeat between events, so ids of different events can tie; the stable sort keeps those
  // in the order they were given.
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  out.reserve(taken.size());
  for (auto& t : taken) out.push_back(std::move(t.second));
  return out;
}

// The result follows the order of ids, unlike composite_files. The call ends at the first error,
// and files copied before it stay in the folder.
Result<std::vector<fs::path>> export_composites(db::Database& db, const std::vector<std::int64_t>& ids,
                                                const fs::path& folder) {
  std::vector<fs::path> out;
  for (std::int64_t id : ids) {
    auto s = get_session(db, id);
    if (!s) return fail(s.error());
    auto source = final_photo(*s);
    if (!source) continue;
    auto e = get_event(db, s->event_id);
    if (!e) return fail(e.error());
    auto copied = copy_as_new(*source, folder, numbered(e->name, s->number));
    if (!copied) return fail(copied.error());
    out.push_back(std::move(*copied));
  }
  return out;
}

}  // namespace bfx_core::booth::store
