/*
 * Matches a typed list of photo names, numbers and ranges against the photos of one project. The
 * text is normalised so that range words become dashes, then cut into word and dash tokens. Each
 * word is tried as the start of a range, then as a full file stem, then by its number, using an
 * Index built from the project's photos. Results are split into found, missing and ambiguous
 * entries, and the ids of found entries are also gathered once each in a combined list.
 */
#include "core/proofing/listmatch.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/proofing/sales.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::proofing::listmatch {

namespace {

using json::Json;

// These tests are ASCII only, so the bytes of other UTF-8 characters count as separators between
// words.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The underscore belongs to a word, which keeps IMG_0012 in one piece.
bool is_word_char(char c) { return is_digit(c) || is_letter(c) || c == '_'; }

struct Token {
  bool dash = false;
  std::string word;
};

// One pass from left to right; inserted text is not searched again. `from` must not be empty, or
// the position would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const auto found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
  }
  out.append(text, at);
  text = std::move(out);
}

std::string normalised(std::string_view typed) {
  std::string text(typed);
  replace_all(text, "\u2013", "-");
  replace_all(text, "\u2014", "-");
  // " to " needs its spaces so that names containing those letters stay whole. "0012 s/d 0015"
  // ends up as two words around a dash.
  for (const std::string_view mark : {"s/d", "S/D", "s.d.", "s.d", "sampai", "hingga", " to "}) {
    replace_all(text, mark, " - ");
  }
  return text;
}

std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> out;
  std::size_t start = 0;
  std::size_t length = 0;
  auto end_word = [&] {
    if (length == 0) return;
    const std::string_view word = text.substr(start, length);
    // Drops a file extension: "IMG_0012.jpg" gives the word IMG_0012 alone. The word must be at
    // most four letters and follow a dot directly, so "0012.0013" still gives two numbers.
    const bool extension =
        word.size() <= 4 && std::all_of(word.begin(), word.end(), is_letter) && start > 0 && text[start - 1] == '.';
    if (!extension) out.push_back(Token{false, std::string(word)});
    length = 0;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_word_char(c)) {
      if (length == 0) start = i;
      ++length;
      continue;
    }
    end_word();
    if (c == '-') out.push_back(Token{true, {}});
  }
  // The text may end inside a word, which no separator has closed.
  end_word();
  return out;
}

CoreError too_long() {
  return CoreError::invalid_input(i18n::tr("the list is too long (at most 100,000 characters)",
                                           "daftarnya terlalu panjang (maksimal 100.000 karakter)"));
}

// `seen` is shared by the entries of one match, so a photo named twice, say by its stem and again
// in a range, keeps its first place in the combined list.
void add_ids(std::vector<std::int64_t>& all, std::unordered_set<std::int64_t>& seen, const ListEntry& entry) {
  for (const auto id : entry.photo_ids) {
    if (seen.insert(id).second) all.push_back(id);
  }
}

}  // namespace

// Takes the last run of digits and ignores what follows it: "A7_IMG_0012b" gives value 12, width 4
// and prefix "aimg". The width keeps the leading zeros that the value loses.
std::optional<Number> number_of(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && !is_digit(text[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t begin = end;
  while (begin > 0 && is_digit(text[begin - 1])) --begin;
  Number n;
  n.width = end - begin;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so a run of digits too long for 64 bits gives no number rather
    // than a wrapped one.
    if (n.value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n.value = n.value * 10 + digit;
  }
  for (std::size_t i = 0; i < begin; ++i) {
    // Setting bit 0x20 lower-cases an ASCII letter. Digits and underscores before the number are
    // left out of the prefix.
    if (is_letter(text[i])) n.prefix.push_back(static_cast<char>(text[i] | 0x20));
  }
  return n;
}

Json ListEntry::to_json() const { return json_table().write(*this); }

Json ListMatch::to_json() const { return json_table().write(*this); }

// Both maps store pointers into photos_, so that vector must not change once they are filled.
Index::Index(std::vector<Photo> photos) : photos_(std::move(photos)) {
  for (const Photo& p : photos_) {
    std::string lowered = util::ascii_lower(p.stem);
    stems_[lowered].push_back(&p);
    auto n = number_of(p.stem);
    // Numbers shorter than three digits are not indexed; such a photo can be found by its full
    // stem only.
    if (n && n->width >= 3) numbers_[n->value].push_back(Numbered{&p, std::move(n->prefix), std::move(lowered)});
  }
}

Index::Shots Index::by_number_with(std::string_view prefix, std::uint64_t value) const {
  Shots out;
  const auto it = numbers_.find(value);
  if (it == numbers_.end()) return out;
  const std::string* first_stem = nullptr;
  bool several = false;
  for (const Numbered& n : it->second) {
    // The typed prefix may be any part of the photo's prefix, and an empty one fits them all:
    // "0012" finds both IMG_0012 and DSC_0012.
    if (n.prefix.find(prefix) == std::string::npos) continue;
    if (!first_stem) {
      // Photos sharing one stem are still a single shot, for instance two formats of the same
      // picture. A second, different stem makes the answer ambiguous.
      first_stem = &n.stem;
    } else if (*first_stem != n.stem) {
      several = true;
    }
    out.photos.push_back(n.photo);
  }
  if (!first_stem) return out;
  out.kind = several ? Shots::Kind::Several : Shots::Kind::One;
  return out;
}

const std::vector<const Photo*>* Index::by_stem(const std::string& lowered) const {
  const auto it = stems_.find(lowered);
  return it == stems_.end() ? nullptr : &it->second;
}

// `files` is sorted and loses repeats while `photo_ids` keeps the given order, so the two lists do
// not line up by position.
ListEntry Index::entry(std::string name, const std::vector<const Photo*>& photos) const {
  ListEntry out;
  out.name = std::move(name);
  for (const Photo* p : photos) {
    out.files.push_back(p->file_name);
    out.photo_ids.push_back(p->id);
  }
  std::sort(out.files.begin(), out.files.end());
  out.files.erase(std::unique(out.files.begin(), out.files.end()), out.files.end());
  return out;
}

// A word is handled in a fixed order: range, stem, number. `seen` holds lower-cased names already
// handled, `taken` the photo ids already listed.
Result<ListMatch> match_text(const Index& index, std::string_view typed) {
  if (util::scalar_count(typed) > kMaxListChars) return fail(too_long());
  const std::vector<Token> tokens = tokens_of(normalised(typed));
  ListMatch out;
  std::unordered_set<std::int64_t> taken;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.dash) continue;
    const auto number = number_of(token.word);
    if (i + 2 < tokens.size() && tokens[i + 1].dash && !tokens[i + 2].dash) {
      const std::string& second = tokens[i + 2].word;
      const auto last = number_of(second);
      const bool digits_only = std::all_of(second.begin(), second.end(), is_digit);
      // A range needs two numbers of three or more digits, in rising order and at most 500 apart.
      // The second may omit the prefix, as in IMG_0012-0015. Otherwise the words are handled
      // singly, so 0015-0012 gives two separate entries.
      if (number && last && number->width >= 3 && last->width >= 3 && last->value >= number->value &&
          last->value - number->value <= 500 && (digits_only || number->prefix == last->prefix)) {
        std::string name = token.word + "\u2013" + second;
        // Skips the dash and the second word before the duplicate test, so a repeated range is
        // passed over whole.
        i += 2;
        if (!seen.insert(util::ascii_lower(name)).second) continue;
        std::vector<const Photo*> photos;
        for (std::uint64_t v = number->value;; ++v) {
          auto shots = index.by_number_with(number->prefix, v);
          // Numbers in the range that match nothing or several shots are passed over; the range is
          // missing only if no number gave a photo.
          if (shots.kind == Index::Shots::Kind::One)
            photos.insert(photos.end(), shots.photos.begin(), shots.photos.end());
          // Ends on equality because `v <= last->value` would always hold if the last value were
          // the largest 64-bit number.
          if (v == last->value) break;
        }
        if (photos.empty()) {
          out.missing.push_back(std::move(name));
        } else {
          out.found.push_back(index.entry(std::move(name), photos));
          add_ids(out.photo_ids, taken, out.found.back());
        }
        continue;
      }
    }
    const std::string lowered = util::ascii_lower(token.word);
    const auto* of_stem = index.by_stem(lowered);
    // Ordinary words and short numbers that are no photo's stem are ignored here, not reported as
    // missing. Past this line `number` is set whenever of_stem is null.
    if (!of_stem && !(number && number->width >= 3)) continue;
    if (!seen.insert(lowered).second) continue;
    if (of_stem) {
      out.found.push_back(index.entry(token.word, *of_stem));
      add_ids(out.photo_ids, taken, out.found.back());
      continue;
    }
    auto shots = index.by_number_with(number->prefix, number->value);
    switch (shots.kind) {
      case Index::Shots::Kind::One:
        out.found.push_back(index.entry(token.word, shots.photos));
        add_ids(out.photo_ids, taken, out.found.back());
        break;
      case Index::Shots::Kind::Several:
        // The candidates are shown but their ids stay out of the combined list, since the choice
        // is still open.
        out.ambiguous.push_back(index.entry(token.word, shots.photos));
        break;
      case Index::Shots::Kind::None:
        out.missing.push_back(token.word);
        break;
    }
  }
  return out;
}

Result<ListMatch> match_list(db::Database& db, std::int64_t project, std::string_view text) {
  // Refused before the project is read.
  if (util::scalar_count(text) > kMaxListChars) return fail(too_long());
  auto photos = db.read([&](db::Connection& c) {
    // Ordering by id gives the photos of an entry a steady order, because the index keeps the
    // order it is given.
    return db::read_all(
        c, "SELECT id, file_name FROM photos WHERE project_id = ?1 ORDER BY id",
        [](db::RowReader& r) {
          Photo p;
          r.into(p.id, p.file_name);
          p.stem = sales::stem(p.file_name);
          return p;
        },
        project);
  });
  if (!photos) return fail(photos.error());
  // The temporary Index lives until match_text returns. That is long enough, since the entries
  // copy names and ids and keep no pointers into it.
  return match_text(Index(std::move(*photos)), text);
}

}  // namespace bfx_core::proofing::listmatch
