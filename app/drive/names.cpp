/*
 * Turns Drive API items into the shapes the front end gets, and decides which names folders and
 * files may have, what a second copy is called and how names sort. Each to_json hands its object
 * to the json_table in the header, so the JSON keys are set there. The name checks trim first,
 * judge the trimmed text and return it, so callers must go on with the result and not with what
 * was typed. Sorting cuts both names into runs of digits and of other characters and compares them
 * pair by pair.
 */
#include "app/drive/names.hpp"

#include <algorithm>

#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

// A leading dot, a control character, "/", "\" or ":".
bool refused(std::string_view name) {
  // An empty name gets through here, so both callers test for that themselves.
  if (name.starts_with('.')) return true;
  // Looks at whole characters, not bytes: "À" is C3 80 in UTF-8, and its second byte would
  // otherwise pass for a control character.
  for (char32_t c : bfx_core::util::to_scalars(name)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\' || c == ':') return true;
  }
  return false;
}

}  // namespace

DriveEntry DriveEntry::from(const api::Item& item) {
  DriveEntry out;
  out.id = item.id;
  out.name = item.name;
  const std::string_view mime(item.mime_type);
  // The folder flag is asked before the MIME type. Whatever is neither folder, image nor video
  // keeps the default kind, File.
  if (item.folder) {
    out.kind = EntryKind::Folder;
  } else if (mime.starts_with("image/")) {
    out.kind = EntryKind::Image;
  } else if (mime.starts_with("video/")) {
    out.kind = EntryKind::Video;
  }
  out.link = item.link;
  out.size = item.size;
  // An item without a modified time shows its creation time; with neither, the field stays empty.
  out.modified_at = item.modified ? item.modified : item.created;
  out.shared = item.shared;
  out.thumbnail = item.thumbnail;
  return out;
}

Json DriveEntry::to_json() const { return json_table().write(*this); }

DriveFolder DriveFolder::from(const api::Item& item) {
  // Filled by position, so this order must follow the struct's fields. The two dates have the same
  // type there, and swapping them would still compile.
  return DriveFolder{item.id, item.name, item.link, item.created, item.modified, item.shared};
}

Json DriveFolder::to_json() const { return json_table().write(*this); }

Json DriveListing::to_json() const { return json_table().write(*this); }

Json DriveStorage::to_json() const { return json_table().write(*this); }

Result<std::string> folder_name(std::string_view text) {
  const std::string_view name = bfx_core::util::trim_white_space(text);
  if (name.empty()) return fail(CoreError::invalid_input(tr("Enter a name for the folder.", "Isi nama folder.")));
  // Counts characters, not bytes: a name of exactly 120 passes, even when accents or emoji make it
  // longer in UTF-8.
  if (bfx_core::util::scalar_count(name) > 120) {
    return fail(CoreError::invalid_input(tr("That folder name is too long.", "Nama folder itu terlalu panjang.")));
  }
  if (refused(name)) {
    return fail(CoreError::invalid_input(tr("A folder name can't start with a dot or contain / \\ or :.",
                                            "Nama folder tidak boleh diawali titik atau berisi / \\ atau :.")));
  }
  return std::string(name);
}

// Folders go by folder_name with its limit of 120 characters; files may have 255, and one message
// covers every reason for a refusal.
Result<std::string> entry_name(std::string_view text, bool folder) {
  if (folder) return folder_name(text);
  const std::string_view name = bfx_core::util::trim_white_space(text);
  if (name.empty() || bfx_core::util::scalar_count(name) > 255 || refused(name)) {
    return fail(CoreError::invalid_input(tr("A file name can't be empty, start with a dot or contain / \\ or :.",
                                            "Nama file tidak boleh kosong, diawali titik, atau berisi / \\ atau :.")));
  }
  return std::string(name);
}

CoreError name_taken(const std::string& name) {
  return CoreError::invalid_input(tr("There is already a folder named “" + name + "” in Movra's Drive folder.",
                                     "Sudah ada folder bernama “" + name + "” di folder Movra di Drive."));
}

CoreError name_taken_here(const std::string& name) {
  return CoreError::invalid_input(tr("There is already something named “" + name + "” in this folder.",
                                     "Sudah ada yang bernama “" + name + "” di folder ini."));
}

CoreError picked_unreachable() {
  return CoreError::invalid_input(tr(
      "Movra can't reach that folder in Google Drive (it was deleted, or its access was removed). Choose it again.",
      "Movra tidak dapat menjangkau folder itu di Google Drive (sudah dihapus, atau aksesnya dicabut). Pilih lagi."));
}

CoreError read_only(const std::string& name) {
  return CoreError::invalid_input(
      tr("You can only view “" + name +
             "”. Choose a folder you can add to: one of yours, or one shared with you as an editor.",
         "Anda hanya bisa melihat “" + name +
             "”. Pilih folder yang bisa Anda isi: milik Anda, atau yang dibagikan ke Anda sebagai editor."));
}

CoreError not_a_folder() {
  return CoreError::not_found(tr("that folder in Google Drive (it was deleted, or it isn't one of Movra's)",
                                 "folder itu di Google Drive (sudah dihapus, atau bukan folder Movra)"));
}

CoreError not_a_file() {
  return CoreError::not_found(tr("that file in Google Drive (it was deleted, or it isn't one of Movra's)",
                                 "file itu di Google Drive (sudah dihapus, atau bukan milik Movra)"));
}

// Gives the name itself when it is free, else the first free number from 2 up: with "a.jpg" and "a
// 2.jpg" taken, "a.jpg" becomes "a 3.jpg". The match is exact, so "A.jpg" does not block "a.jpg".
std::string free_name(const std::string& name, const std::vector<std::string>& taken) {
  auto is_taken = [&](const std::string& candidate) {
    return std::find(taken.begin(), taken.end(), candidate) != taken.end();
  };
  if (!is_taken(name)) return name;
  std::string stem = name;
  std::string extension;
  // Only the last dot starts the extension ("a.tar.gz" gives "a.tar 2.gz"), and a dot in front
  // doesn't count, so ".env" gives ".env 2".
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  // Needs no upper bound: the taken list is finite, so some number is free.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + extension;
    if (!is_taken(candidate)) return candidate;
  }
}

// Splits the lower-cased name where digits and other bytes meet: "IMG12b" gives (false, "img"),
// (true, "12"), (false, "b"). The bytes of a non-ASCII letter are never digits, so no letter is
// cut in two.
std::vector<std::pair<bool, std::string>> name_parts(std::string_view name) {
  const std::string lower = bfx_core::util::unicode_lower(name);
  std::vector<std::pair<bool, std::string>> out;
  for (char ch : lower) {
    const bool digit = ch >= '0' && ch <= '9';
    if (out.empty() || out.back().first != digit) out.emplace_back(digit, std::string());
    out.back().second.push_back(ch);
  }
  return out;
}

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

struct Run {
  std::string_view text;
  bool digits = false;
};

// Takes the longest run of one sort from pos and moves pos past it. Needs pos < name.size(), as it
// reads name[pos] first; the result points into name and lives no longer than it.
Run next_run(std::string_view name, std::size_t& pos) {
  const std::size_t start = pos;
  const bool digits = is_digit(name[pos]);
  while (pos < name.size() && is_digit(name[pos]) == digits) ++pos;
  return {name.substr(start, pos - start), digits};
}

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// The lower-cased runs' bytes. Sorting calls this for every comparison, so
// ASCII is lower-cased in place and only a run with other characters pays
// for the Unicode mapping (digits and ASCII never change under it).
std::strong_ordering compare_text(std::string_view x, std::string_view y) {
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t k = 0; k < common; ++k) {
    if (static_cast<unsigned char>(x[k]) >= 0x80 || static_cast<unsigned char>(y[k]) >= 0x80) {
      // Everything before k was ASCII and equal in both, so k starts a character on each side and
      // only the rest needs comparing.
      const std::string lx = bfx_core::util::unicode_lower(x.substr(k));
      const std::string ly = bfx_core::util::unicode_lower(y.substr(k));
      return lx.compare(ly) <=> 0;
    }
    const char cx = ascii_lower(x[k]);
    const char cy = ascii_lower(y[k]);
    if (cx != cy) return static_cast<unsigned char>(cx) <=> static_cast<unsigned char>(cy);
  }
  if (x.size() == y.size()) return std::strong_ordering::equal;
  // The longer one's rest lower-cases to something non-empty: it is the larger.
  return x.size() <=> y.size();
}

// Compares the digits as text, so a number too long for any integer type still works.
std::strong_ordering compare_numbers(std::string_view x, std::string_view y) {
  // For a run of zeros the search gives npos, and min turns that into the whole length: "000" and
  // "0" both become empty and equal.
  x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
  y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
  // Without leading zeros the longer number is the larger: "007" against "10" is one digit against
  // two, so less.
  if (x.size() != y.size()) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

}  // namespace

// "img2" comes before "img10" because 2 < 10, and "a" before "a1" because it runs out first. "a01"
// and "a1" tie run by run, so their bytes decide and only identical names are equal.
std::strong_ordering by_name(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Run x = next_run(a, i);
    const Run y = next_run(b, j);
    // A digit run facing a text run is compared as text, since only two numbers have values to
    // compare.
    const auto order = x.digits && y.digits ? compare_numbers(x.text, y.text) : compare_text(x.text, y.text);
    if (order != 0) return order;
  }
  const bool a_more = i < a.size();
  const bool b_more = j < b.size();
  if (a_more == b_more) return a.compare(b) <=> 0;  // as many parts, all equal: the bytes decide
  return a_more ? std::strong_ordering::greater : std::strong_ordering::less;
}

bool is_tree_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

}  // namespace brimcott_framesift_lib::drive
