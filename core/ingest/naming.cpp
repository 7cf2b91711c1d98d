/*
 * Turns a naming template and the fields of a shot into a file stem, then finds a variant of it
 * that is free in the target folders. render_name has parse_template split and check the text,
 * fills in the tokens and closes the gaps that empty values leave. allocate_stem then tries the
 * stem and its numbered forms against the disk, the names already handed out and, when given, a
 * ClaimedPaths guarded by a mutex. Names are compared in lower case, so two that differ only in
 * case collide. Listing of job folders and the display forms of paths stand beside this.
 */
#include "core/ingest/naming.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include "core/i18n.hpp"
#include "core/ingest/options.hpp"
#include "core/util/controls.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using i18n::tr;

namespace {

// Counted in Unicode scalars, not bytes, for templates and folder names alike.
constexpr std::size_t kMaxChars = 120;
constexpr std::array<std::string_view, 6> kTokens = {"date", "time", "job", "seq", "original", "camera"};

bool refused(char32_t c) { return util::refused_in_file_name(c); }

// Testing single bytes of UTF-8 is sound here: these four are ASCII, and no byte of a multi-byte
// character equals an ASCII one.
bool is_separator(char c) { return c == '_' || c == '-' || c == ' ' || c == '.'; }

std::optional<char32_t> first_refused(std::string_view text) { return util::first_scalar(text, refused); }

// The first and last scalar of a text (none when empty).
std::optional<char32_t> first_scalar_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto d = util::decode_utf8(text, 0);
  return d.valid ? d.scalar : U'\uFFFD';
}
std::optional<char32_t> last_scalar_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t pos = text.size() - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  const auto d = util::decode_utf8(text, pos);
  // The decoded character must reach the end of the text. A valid two-byte character followed by a
  // stray continuation byte has length 2 where 3 bytes remain, so it yields U+FFFD.
  return d.valid && d.length == text.size() - pos ? d.scalar : U'\uFFFD';
}

// The text with every refused character replaced by "-".
std::string replace_refused(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = util::decode_utf8(text, i);
    // At least one byte, so the loop moves on whatever the decoder reports. Invalid bytes are
    // copied unchanged.
    const std::size_t len = std::max<std::size_t>(1, d.length);
    if (d.valid && refused(d.scalar)) {
      out.push_back('-');
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Strips white space and dots from both ends until neither is left.
std::string trim_safe(std::string text) {
  // Repeats because stripping one kind can bare the other: ". a" becomes " a", then "a", and the
  // next pass changes nothing and returns.
  for (;;) {
    std::string_view v = util::trim_white_space(text);
    while (!v.empty() && v.front() == '.') v.remove_prefix(1);
    while (!v.empty() && v.back() == '.') v.remove_suffix(1);
    if (v.size() == text.size()) return text;
    // The new string is built before the assignment, which matters because v points into text.
    text = std::string(v);
  }
}

}  // namespace

// An absent field and an empty one give the same key; the bars keep the three positions apart.
std::string Body::key() const { return make.value_or("") + "|" + model.value_or("") + "|" + serial.value_or(""); }

// The last four characters, counted as scalars so that the cut cannot fall inside one: "0123456"
// has seven starts, the fourth from the end is at 3, and the result is "3456". A serial of four or
// fewer is returned whole.
std::optional<std::string> Body::serial_tail() const {
  if (!serial) return std::nullopt;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < serial->size();) {
    starts.push_back(i);
    i += std::max<std::size_t>(1, util::decode_utf8(*serial, i).length);
  }
  if (starts.size() <= 4) return serial;
  return serial->substr(starts[starts.size() - 4]);
}

// Alternates between literal text and tokens: "{date}_{seq}" gives the token date, the literal "_"
// and the token seq; empty literals are not stored. The first problem found is returned as the
// message.
Result<std::vector<TemplatePart>> parse_template(std::string_view text) {
  if (util::trim_white_space(text).empty())
    return fail(CoreError::invalid_input(tr("Enter a naming template.", "Masukkan template nama.")));
  if (util::scalar_count(text) > kMaxChars) {
    return fail(CoreError::invalid_input(
        fmt::format(fmt::runtime(tr("Use at most {} characters.", "Gunakan paling banyak {} karakter.")), kMaxChars)));
  }
  // front() needs a text that is not empty, which the first test has made sure of.
  if (text.front() == '.') {
    return fail(CoreError::invalid_input(
        tr("A file name cannot start with a dot.", "Nama file tidak boleh diawali dengan titik.")));
  }
  std::vector<TemplatePart> parts;
  std::size_t pos = 0;
  for (;;) {
    // Looks for either brace, so a "}" met outside a token is caught as unmatched instead of
    // passing as literal text.
    const std::size_t brace = text.find_first_of("{}", pos);
    const std::string_view literal =
        text.substr(pos, brace == std::string_view::npos ? std::string_view::npos : brace - pos);
    if (auto problem = check_text(literal)) return fail(CoreError::invalid_input(*problem));
    if (!literal.empty()) parts.push_back({false, std::string(literal)});
    if (brace == std::string_view::npos) break;
    if (text[brace] == '}') {
      return fail(CoreError::invalid_input(
          tr("A \u201c}\u201d has no matching \u201c{\u201d.", "Ada \u201c}\u201d tanpa pasangan \u201c{\u201d.")));
    }
    const std::size_t close = text.find('}', brace + 1);
    if (close == std::string_view::npos) {
      return fail(CoreError::invalid_input(tr("A \u201c{\u201d is not closed with \u201c}\u201d.",
                                              "Ada \u201c{\u201d yang tidak ditutup dengan \u201c}\u201d.")));
    }
    // A brace opened inside a token ends up in the name: "{a{b}" gives "a{b", which is no token
    // and is refused.
    const std::string name(text.substr(brace + 1, close - brace - 1));
    if (std::find(kTokens.begin(), kTokens.end(), name) == kTokens.end()) {
      return fail(CoreError::invalid_input(tr(
          "\u201c{" + name + "}\u201d is not a naming token. Use {date}, {time}, {job}, {seq}, {original} or {camera}.",
          "\u201c{" + name +
              "}\u201d bukan token nama. Gunakan {date}, {time}, {job}, {seq}, {original}, atau {camera}.")));
    }
    parts.push_back({true, name});
    pos = close + 1;
  }
  if (std::none_of(parts.begin(), parts.end(), [](const TemplatePart& p) { return p.token; })) {
    return fail(CoreError::invalid_input(tr(
        "Add at least one token, such as {seq} or {original}, so that every photo gets its own name.",
        "Tambahkan setidaknya satu token, misalnya {seq} atau {original}, agar setiap foto mendapat nama sendiri.")));
  }
  return parts;
}

std::optional<std::string> check_text(std::string_view text) {
  if (auto c = first_refused(text)) {
    return fmt::format(
        fmt::runtime(tr("File names cannot contain \u201c{}\u201d.", "Nama file tidak boleh berisi \u201c{}\u201d.")),
        util::shown_char(*c));
  }
  return std::nullopt;
}

// The name is judged as given, without trimming, and only the first problem is reported.
std::optional<std::string> folder_name_problem(std::string_view name) {
  if (name.empty()) return tr("Enter a folder name.", "Masukkan nama folder.");
  if (util::scalar_count(name) > kMaxChars) {
    return fmt::format(fmt::runtime(tr("Use at most {} characters.", "Gunakan paling banyak {} karakter.")), kMaxChars);
  }
  if (first_scalar_of(name) == U'.' || last_scalar_of(name) == U'.') {
    return tr("A folder name cannot start or end with a dot.",
              "Nama folder tidak boleh diawali atau diakhiri dengan titik.");
  }
  if (auto c = first_refused(name)) {
    return fmt::format(fmt::runtime(tr("A folder name cannot contain \u201c{}\u201d.",
                                       "Nama folder tidak boleh berisi \u201c{}\u201d.")),
                       util::shown_char(*c));
  }
  return std::nullopt;
}

// Replacing comes first, so a refused character at an end becomes "-" and stays. A text of nothing
// but spaces and dots comes out empty, which render_name treats as a missing value.
std::string file_safe(std::string_view text) { return trim_safe(replace_refused(text)); }

// An empty value takes one neighbouring separator with it. "{date}_{job}_{seq}" with date
// 20240501, no job and seq 7 has "20240501_" when the job comes, loses that "_", then gets the
// next one and ends as "20240501_0007".
Result<std::string> render_name(std::string_view template_text, const NameFields& fields) {
  auto parts = parse_template(template_text);
  if (!parts) return fail(parts.error());
  std::string out;
  // Set when an empty value had no separator before it to remove; the next literal then loses its
  // first one, so "{job}_{seq}" without a job gives "0007", not "_0007".
  bool drop_next = false;
  for (const TemplatePart& part : *parts) {
    if (!part.token) {
      std::string_view literal = part.text;
      if (drop_next && !literal.empty() && is_separator(literal.front())) literal.remove_prefix(1);
      out.append(literal);
      drop_next = false;
      continue;
    }
    // The last branch takes whatever is not named above it, which is seq as long as kTokens holds
    // these six: a token added there needs a branch here, or it prints the sequence number. Four
    // digits are a minimum, so 7 gives "0007" and 12345 stays whole.
    std::string value;
    if (part.text == "date")
      value = fields.date;
    else if (part.text == "time")
      value = fields.time;
    else if (part.text == "original")
      value = replace_refused(fields.original);  // a card's own names can hold what a made name may not
    else if (part.text == "job")
      value = file_safe(fields.job);
    else if (part.text == "camera")
      value = file_safe(fields.camera);
    else
      value = fmt::format("{:04}", fields.seq);
    if (!value.empty()) {
      out += value;
      drop_next = false;
    } else if (!out.empty() && is_separator(out.back())) {
      out.pop_back();
    } else {
      drop_next = true;
    }
  }
  // Separators at the ends go too, wherever they came from: "{seq}-" gives "0007".
  std::size_t begin = 0, end = out.size();
  while (begin < end && is_separator(out[begin])) ++begin;
  while (end > begin && is_separator(out[end - 1])) --end;
  out = out.substr(begin, end - begin);
  // For a template whose values were all empty, such as "{job}" without a job.
  if (out.empty()) return replace_refused(fields.original);
  return out;
}

std::vector<std::string> job_folders(const fs::path& destination) {
  std::vector<std::pair<std::int64_t, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(destination, ec);
  // A destination that cannot be opened gives an empty list, not an error; a failure part way
  // through keeps the folders found so far.
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder has to be excluded by the second test.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = util::to_valid_utf8(it->path().filename().native());
    if (name.starts_with(".") || is_day_shape(name)) continue;
    struct stat st {};
    // Stays 0 when lstat fails, which puts the folder at the end of the list.
    std::int64_t stamp = 0;
    if (::lstat(it->path().c_str(), &st) == 0)
      stamp = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    found.emplace_back(stamp, name);
  }
  // Newest first, with equal times ordered by name so that the result does not depend on the order
  // the disk returns.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> names;
  for (auto& [_, name] : found) {
    // The limit applies after the sort, so it is the oldest folders that fall away.
    if (names.size() == 500) break;
    names.push_back(std::move(name));
  }
  return names;
}

std::string display_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (!name.empty() && name != "." && name != "..") return util::to_valid_utf8(name.native());
  // A path ending in "/" has an empty last component: the ordinary name before it counts.
  const fs::path parent_name = path.parent_path().filename();
  // "/media/card/" has an empty last component, and its parent path "/media/card" supplies "card".
  if (name.empty() && path.has_relative_path() && !parent_name.empty() && parent_name != "." && parent_name != "..") {
    return util::to_valid_utf8(parent_name.native());
  }
  // Without an ordinary name the path itself is shown, less its trailing slashes: "../" gives
  // "..".
  std::string text = util::to_valid_utf8(path.native());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// Only the second text is folded, and only its ASCII letters; the first still compares exactly.
std::pair<std::string, std::string> ascii_key(std::string_view first, std::string_view second) {
  return {std::string(first), util::ascii_lower(second)};
}

// Milliseconds since the epoch, 0 when the path cannot be read. Links are followed, unlike in
// job_folders.
std::int64_t modified_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  const std::int64_t s = st.st_mtim.tv_sec, ns = st.st_mtim.tv_nsec;
  return s * 1000 + ns / 1000000;
}

std::string unicode_lower(std::string_view text) {
  // Made once and kept for the life of the process. Passing it explicitly makes the result
  // independent of the process's own locale; if it cannot be made, letters beyond ASCII stay as
  // they are.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = util::decode_utf8(text, i);
    const std::size_t len = std::max<std::size_t>(1, d.length);
    // Invalid bytes are kept, so two paths that differ only in them do not become equal.
    if (!d.valid) {
      out.append(text.substr(i, len));
    } else if (d.scalar < 0x80) {
      out.push_back(static_cast<char>(d.scalar >= 'A' && d.scalar <= 'Z' ? d.scalar + 32 : d.scalar));
    } else {
      char32_t lowered = d.scalar;
      if (utf8) lowered = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(d.scalar), utf8));
      util::append_utf8(out, lowered);
    }
    i += len;
  }
  return out;
}

std::string path_text(const fs::path& path) { return util::to_valid_utf8(path.native()); }

// All or nothing: every path is checked before the first is inserted, under one lock, so a refused
// claim leaves nothing to release and two threads cannot both win the same path.
bool ClaimedPaths::claim(const std::vector<std::string>& lowered) {
  std::lock_guard lock(mutex_);
  for (const auto& p : lowered) {
    if (paths_.count(p)) return false;
  }
  paths_.insert(lowered.begin(), lowered.end());
  return true;
}

void ClaimedPaths::release(const std::vector<std::string>& lowered) {
  std::lock_guard lock(mutex_);
  for (const auto& p : lowered) paths_.erase(p);
}

// True only for the moment of the call; to reserve a path, use claim and its result.
bool ClaimedPaths::claimed(const std::string& lowered) const {
  std::lock_guard lock(mutex_);
  return paths_.count(lowered) > 0;
}

// All members share one stem, so the files of a shot stay together: if "IMG_1.JPG" exists but
// "IMG_1.CR2" does not, both become "IMG_1 (1)".
std::string allocate_stem(const std::string& stem, const std::vector<StemMember>& members,
                          std::set<std::string>& handed, ClaimedPaths* claims, std::vector<std::string>* claimed_now) {
  for (std::uint64_t n = 0;; ++n) {
    const std::string candidate = n == 0 ? stem : fmt::format("{} ({})", stem, n);
    std::vector<std::string> lowered;
    bool taken = false;
    for (const StemMember& m : members) {
      const fs::path p = m.folder / (candidate + m.rest);
      struct stat st {};
      // lstat also sees a link whose target is gone, so its name counts as taken.
      if (::lstat(p.c_str(), &st) == 0) taken = true;
      lowered.push_back(unicode_lower(path_text(p)));
      if (handed.count(lowered.back())) taken = true;
      // Leaves `lowered` incomplete, which does no harm because a taken candidate is dropped
      // before the list is used.
      if (taken) break;
    }
    if (taken) continue;
    // Comes last because it changes shared state. When another holder has one of the paths,
    // nothing was claimed and the next number is tried.
    if (claims && !claims->claim(lowered)) continue;
    // Appended, not replaced, so a caller can gather the claims of several calls and release them
    // together.
    if (claims && claimed_now) claimed_now->insert(claimed_now->end(), lowered.begin(), lowered.end());
    handed.insert(lowered.begin(), lowered.end());
    return candidate;
  }
}

}  // namespace bfx_core::ingest
