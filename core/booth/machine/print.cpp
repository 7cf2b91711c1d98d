/*
 * Talks to the print spooler by running `lp`, `lpstat` and `lpoptions` and reading their text
 * answers. The parsers take only text, so they can be exercised without a printer; thin wrappers
 * run the tools and hand the output over. A print goes from a paper size to a media name listed by
 * the queue, then to `lp`, whose answer yields the job id that later questions look for in the
 * queue. Nothing is kept between calls: each question runs its tools again, under a time limit
 * that applies to each run.
 */
#include "core/booth/machine/print.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/process.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::machine {

namespace {

constexpr std::string_view kPrintLog = "bfx_core::booth::print";

// Lower case throughout, because listed names are lowered before the comparison. Whole sheets and
// strip-cut media share this table; `fits_cut` tells them apart.
constexpr std::array<std::string_view, 11> k4x6 = {
    "w288h432", "4x6",           "4x6in",    "4x6.0",        "postcard4x6", "na_index-4x6_4x6in",
    "pc4x6",    "w288h432-div2", "4x6-div2", "w288h432_2x6", "2x6x2"};
constexpr std::array<std::string_view, 7> k5x7 = {"w360h504",     "5x7",      "5x7in", "5x7.0",
                                                  "na_5x7_5x7in", "photo5x7", "pc5x7"};

// The lines are views into `text`, which must outlive them. A final newline adds no empty last
// line, while blank lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view trimmed(std::string_view text) { return util::trim_white_space(text); }

std::string_view first_word(std::string_view text) {
  const auto words = words_of(text);
  return words.empty() ? std::string_view{} : words.front();
}

// `rest` is what follows the printer's name, such as "now printing Booth-12." for Printing.
// Wording that fits none of these cases gives Unknown.
PrinterState state_from(std::string_view rest) {
  if (rest.starts_with("is idle")) return PrinterState::Idle;
  if (rest.starts_with("now printing")) return PrinterState::Printing;
  if (rest.starts_with("disabled")) return PrinterState::Stopped;
  if (rest.find("paused") != std::string_view::npos) return PrinterState::Stopped;
  return PrinterState::Unknown;
}

// A failed run is only logged and reads like an empty answer, so callers cannot tell the two
// apart. `job_state` needs that difference and calls `util::run` itself.
std::string output_or_empty(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::nanoseconds limit) {
  auto out = util::run(program, args, limit);
  if (!out) {
    log::debug(kPrintLog, "print tool failed", {{"program", program}, {"error", out.error()}});
    return {};
  }
  return std::move(*out);
}

// A listed name matches a candidate when, without its borderless suffixes,
// it is the candidate or the candidate followed by "-" or "_".
bool matches(std::string name, std::string_view candidate) {
  // Repeats until a pass removes nothing, so stacked suffixes go in either order:
  // "4x6.fullbleed.borderless" loses ".borderless" in the first pass and ".fullbleed" in the
  // second.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view suffix : {std::string_view(".fullbleed"), std::string_view(".borderless")}) {
      while (name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
        again = true;
      }
    }
  }
  if (!name.starts_with(candidate)) return false;
  // The separator keeps "4x6" from matching "4x60". A dot is no separator, which is why "4x6.0"
  // needs its own table entry.
  return name.size() == candidate.size() || name[candidate.size()] == '-' || name[candidate.size()] == '_';
}

// "div2" marks a sheet cut in two, and otherwise "2x6" does: "w288h432-div2" fits only strips,
// "w288h432" only whole sheets. Without this, "w288h432-div2" would pass as "w288h432" followed by
// "-".
bool fits_cut(const std::string& lower, bool strips) {
  if (lower.find("div2") != std::string::npos) return strips;
  return (lower.find("2x6") != std::string::npos) == strips;
}

}  // namespace

// Indexed by the enumerator's value, so `kPrinterStates` must keep the order of `PrinterState`.
std::string_view state_name(PrinterState state) { return kPrinterStates[static_cast<std::size_t>(state)]; }

json::Json to_json(const Printer& printer) { return printer_table().write(printer); }

// Only `destinations` decides which printers exist; the other two answers add to them. A printer
// without a state entry stays Unknown, and a state entry without a destination is dropped.
std::vector<Printer> printers_from(std::string_view destinations, std::string_view default_answer,
                                   std::string_view states) {
  std::optional<std::string> default_name;
  for (std::string_view line : lines_of(default_answer)) {
    constexpr std::string_view kLead = "system default destination:";
    const std::string_view t = trimmed(line);
    if (!t.starts_with(kLead)) continue;
    const std::string_view name = trimmed(t.substr(kLead.size()));
    if (!name.empty()) default_name = std::string(name);
    break;
  }
  std::vector<Printer> entries;
  for (std::string_view line : lines_of(states)) {
    if (line.starts_with("printer ") && line.size() > 8) {
      std::string_view rest = line.substr(8);
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
      const auto name_end =
          std::find_if(rest.begin(), rest.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      Printer p;
      p.name = std::string(rest.begin(), name_end);
      std::string_view after = rest.substr(static_cast<std::size_t>(name_end - rest.begin()));
      while (!after.empty() && std::isspace(static_cast<unsigned char>(after.front()))) after.remove_prefix(1);
      p.state = state_from(after);
      entries.push_back(std::move(p));
      continue;
    }
    // Lines after a "printer " line are remarks on that printer; those before the first one belong
    // to none.
    if (entries.empty()) continue;
    const std::string_view remark = trimmed(line);
    if (remark.empty() || util::equal_ascii_case(remark, "ready to print.")) continue;
    auto& detail = entries.back().detail;
    // Several remarks are joined by spaces into one detail.
    detail = detail ? *detail + " " + std::string(remark) : std::string(remark);
  }
  std::vector<Printer> out;
  for (std::string_view line : lines_of(destinations)) {
    const std::string_view name = trimmed(line);
    if (name.empty()) continue;
    Printer p;
    p.name = std::string(name);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Printer& e) { return e.name == name; });
    if (entry != entries.end()) {
      p.state = entry->state;
      p.detail = entry->detail;
    }
    p.is_default = default_name && *default_name == name;
    out.push_back(std::move(p));
  }
  // Brings the default printer to the front and leaves the others in the spooler's order.
  std::stable_partition(out.begin(), out.end(), [](const Printer& p) { return p.is_default; });
  return out;
}

// "request id is Booth-12 (1 file(s))" gives "Booth-12". Without such a line the id is empty,
// which `job_state` later answers with Unknown.
std::string job_id_from(std::string_view lp_answer) {
  constexpr std::string_view kLead = "request id is";
  for (std::string_view line : lines_of(lp_answer)) {
    const std::string_view t = trimmed(line);
    if (t.starts_with(kLead)) return std::string(first_word(t.substr(kLead.size())));
  }
  return {};
}

// `queue` lists unfinished jobs only, so a job missing from it counts as Done. The whole first
// word is compared: "Booth-1" is not found in "Booth-12".
PrintJobState job_state_from(std::string_view queue, const std::string& job) {
  for (std::string_view line : lines_of(queue)) {
    if (first_word(line) == job) return PrintJobState::Pending;
  }
  return PrintJobState::Done;
}

// Returns the name as the printer spells it, suffixes and case included. None means that sizes are
// listed but none fits, and `submit` then names no media.
std::optional<std::string> media_from(std::string_view options, Paper paper) {
  std::vector<std::string> listed;
  for (std::string_view line : lines_of(options)) {
    const bool page_size = line.size() > 8 && (line.starts_with("PageSize/") || line.starts_with("PageSize:"));
    const bool media = line.size() > 5 && line.starts_with("media/");
    if (!page_size && !media) continue;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      for (std::string_view word : words_of(line.substr(colon + 1))) {
        while (word.starts_with('*')) word.remove_prefix(1);
        if (!word.empty()) listed.emplace_back(word);
      }
    }
    // Only the first size line counts, even when it lists nothing.
    break;
  }
  // With no sizes to choose from, a standard name is given instead of none; strips then get the
  // uncut 4 × 6 name.
  if (listed.empty()) {
    return std::string(paper == Paper::Sheet5x7 ? "w360h504" : "w288h432");
  }
  const auto find = [&](std::span<const std::string_view> table, bool strips) -> std::optional<std::string> {
    // The printer's order decides between several fitting names, not the table's.
    for (const std::string& name : listed) {
      const std::string lower = util::unicode_lower(name);
      if (!fits_cut(lower, strips)) continue;
      for (std::string_view candidate : table) {
        if (matches(lower, candidate)) return name;
      }
    }
    return std::nullopt;
  };
  switch (paper) {
    case Paper::Sheet4x6:
      // The wanted cut comes first; the other cut of the same sheet size is better than no match.
      if (auto m = find(k4x6, false)) return m;
      return find(k4x6, true);
    case Paper::Strips2x6:
      if (auto m = find(k4x6, true)) return m;
      return find(k4x6, false);
    case Paper::Sheet5x7:
      return find(k5x7, false);
  }
  return std::nullopt;
}

std::vector<Printer> list_printers(std::chrono::nanoseconds limit) {
  const std::string destinations = output_or_empty("lpstat", {"-e"}, limit);
  const std::string default_answer = output_or_empty("lpstat", {"-d"}, limit);
  const std::string states = output_or_empty("lpstat", {"-p"}, limit);
  return printers_from(destinations, default_answer, states);
}

Result<std::string> submit(const std::string& printer, const std::filesystem::path& file, std::uint8_t copies,
                           const std::optional<std::string>& media, const std::string& title,
                           std::chrono::nanoseconds limit) {
  // Zero copies still print one, and more than 99 are cut to 99.
  const unsigned count = copies == 0 ? 1u : std::min<unsigned>(copies, 99u);
  std::vector<std::string> args = {"-d", printer, "-n", std::to_string(count), "-t", title, "-o", "fit-to-page"};
  if (media) {
    args.emplace_back("-o");
    args.push_back("media=" + *media);
  }
  // Ends the options, so a file name starting with "-" is not read as one.
  args.emplace_back("--");
  args.push_back(file.string());
  auto out = util::run("lp", args, limit);
  if (!out) {
    return fail(CoreError::other(fmt::format(
        fmt::runtime(i18n::tr("The printer did not accept the job: {}", "Printer tidak menerima pekerjaan cetak: {}")),
        out.error().user_message())));
  }
  return job_id_from(*out);
}

PrintJobState job_state(const std::string& printer, const std::string& job, std::chrono::nanoseconds limit) {
  if (job.empty()) return PrintJobState::Unknown;
  auto out = util::run("lpstat", {"-W", "not-completed", "-o", printer}, limit);
  // A failed question must not pass for an empty queue, which would report the job as Done.
  if (!out) return PrintJobState::Unknown;
  return job_state_from(*out, job);
}

std::optional<std::string> media_for(const std::string& printer, Paper paper, std::chrono::nanoseconds limit) {
  return media_from(output_or_empty("lpoptions", {"-p", printer, "-l"}, limit), paper);
}

Result<std::string> SystemPrinters::submit(const std::string& printer, const std::filesystem::path& file,
                                           std::uint8_t copies, Paper paper, const std::string& title) {
  // The media is looked up anew for each print, so one submission may take two tool runs.
  // `machine::` is needed because the member of the same name hides the free function.
  return machine::submit(printer, file, copies, media_for(printer, paper, limit_), title, limit_);
}

PrintJobState SystemPrinters::job_state(const std::string& printer, const std::string& job) {
  return machine::job_state(printer, job, limit_);
}

// The name must match exactly, case included. A failed listing also answers none, as for an
// unknown printer.
std::optional<Printer> SystemPrinters::printer(const std::string& name) {
  for (Printer& p : list_printers(limit_)) {
    if (p.name == name) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace bfx_core::booth::machine
