/*
 * Decides whether an ingest may write to the chosen folders and whether the copies fit there,
 * without writing anything itself. The placement rules rest on two tests: a comparison of whole
 * path components and a comparison of device numbers. check_targets stops at the first broken rule
 * and returns it as an error, while describe_targets turns the same verdict into text beside the
 * space figures of each folder. The space check adds a fixed margin to the bytes needed and builds
 * its message with format_size.
 */
#include "core/ingest/targets.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/i18n.hpp"
#include "core/ingest/sources.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;

namespace {
// Works on the text of the path alone: ".." and symbolic links stay as they are, so callers
// compare paths as they are spelled. "/a/./b/" gives "/", "a", "b".
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;  // a trailing or doubled "/" makes no difference
    out.push_back(c.native());
  }
  return out;
}
}  // namespace

Json TargetSpace::to_json() const { return json_table().write(*this); }

Json IngestTargets::to_json() const { return json_table().write(*this); }

bool begins_with(const fs::path& inner, const fs::path& outer) {
  const auto a = components(inner), b = components(outer);
  // The size test comes first because std::equal reads as many elements of a as b holds.
  // "/x/DCIM2" is not below "/x/DCIM", since "DCIM2" and "DCIM" differ as components, though the
  // text is a prefix.
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool same_volume(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // A path that cannot be examined, such as a folder that does not exist, counts as being on
  // another volume.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

Status check_targets(const fs::path& source, bool card, const fs::path& destination,
                     const std::optional<fs::path>& backup) {
  auto refuse = [](std::string text) { return fail(CoreError::invalid_input(std::move(text))); };
  // Stricter than the folder rule below: with a card, even a sibling folder on the same volume is
  // refused.
  if (card && same_volume(destination, source)) {
    return refuse(tr("Choose a destination that is not on the card: nothing is ever written to the card.",
                     "Pilih tujuan yang tidak berada di kartu: tidak ada yang pernah ditulis ke kartu."));
  }
  // Both directions are tested, and equal paths match either one.
  if (begins_with(source, destination) || begins_with(destination, source)) {
    return refuse(tr("The destination cannot be inside the source folder or contain it.",
                     "Tujuan tidak boleh berada di dalam folder sumber atau berisi folder sumber."));
  }
  if (backup) {
    if (card && same_volume(*backup, source)) {
      return refuse(tr("Choose a backup folder that is not on the card: nothing is ever written to the card.",
                       "Pilih folder cadangan yang tidak berada di kartu: tidak ada yang pernah ditulis ke kartu."));
    }
    if (begins_with(source, *backup) || begins_with(*backup, source)) {
      return refuse(tr("The backup folder cannot be inside the source folder or contain it.",
                       "Folder cadangan tidak boleh berada di dalam folder sumber atau berisi folder sumber."));
    }
    if (begins_with(destination, *backup) || begins_with(*backup, destination)) {
      return refuse(
          tr("The backup must go to a different folder: the destination and backup folders cannot be the same "
             "or inside each other.",
             "Cadangan harus disimpan di folder lain: folder tujuan dan folder cadangan tidak boleh sama atau "
             "berada di dalam satu sama lain."));
    }
  }
  return {};
}

TargetSpace folder_space(const fs::path& folder) {
  return {path_text(folder), free_space(folder), total_space(folder)};
}

IngestTargets describe_targets(const std::optional<std::pair<fs::path, bool>>& source,
                               const std::optional<fs::path>& destination, const std::optional<fs::path>& backup) {
  IngestTargets out;
  if (source && destination) {
    // Only the first broken rule is shown.
    if (auto s = check_targets(source->first, source->second, *destination, backup); !s) out.problem = s.error().text();
  } else if (!source && destination && backup) {
    // Without a source, the separation of destination and backup is the one rule that can still be
    // judged.
    if (begins_with(*destination, *backup) || begins_with(*backup, *destination)) {
      out.problem =
          tr("The backup must go to a different folder: the destination and backup folders cannot be the same "
             "or inside each other.",
             "Cadangan harus disimpan di folder lain: folder tujuan dan folder cadangan tidak boleh sama atau "
             "berada di dalam satu sama lain.");
    }
  }
  if (destination) out.destination = folder_space(*destination);
  if (backup) out.backup = folder_space(*backup);
  // Sharing a volume is reported, not refused; it is false unless both folders are given.
  out.same_volume = destination && backup && same_volume(*destination, *backup);
  return out;
}

std::string format_size(std::uint64_t bytes) {
  std::string text;
  // Units are binary: 1610612736 bytes read "1.5 GB", and anything below 2^30 is shown in whole
  // MB.
  if (bytes >= (1ull << 30)) {
    text = fmt::format("{:.1f} GB", static_cast<double>(bytes) / double(1ull << 30));
  } else {
    text = fmt::format("{:.0f} MB", static_cast<double>(bytes) / double(1ull << 20));
  }
  // Asking tr for a marker reveals the current language; Indonesian writes the decimal as "1,5
  // GB". The point is the only "." in the text.
  if (tr("en", "id") == "id") {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

Status space_problem_with(const fs::path& folder, std::uint64_t needed, std::uint64_t available, bool is_backup) {
  // The sum is capped at the largest value, because a wrapped one would be small and pass. Exactly
  // enough passes: 100 MB needed asks for 164 MB, and 164 MB available is accepted.
  const std::uint64_t wanted = needed > UINT64_MAX - kSpaceMargin ? UINT64_MAX : needed + kSpaceMargin;
  if (available >= wanted) return {};
  // The margin is named: "100 MB needed, 163 MB available" would read as
  // enough.
  const std::string text =
      is_backup ? fmt::format(fmt::runtime(tr("Not enough free space on the backup drive: {} needed, including {} "
                                              "kept free, {} available.",
                                              "Ruang kosong di drive cadangan tidak cukup: perlu {}, termasuk {} yang "
                                              "dibiarkan kosong, tersedia {}.")),
                              format_size(wanted), format_size(kSpaceMargin), format_size(available))
                : fmt::format(fmt::runtime(tr("Not enough free space on the destination drive: {} needed, including {} "
                                              "kept free, {} available.",
                                              "Ruang kosong di drive tujuan tidak cukup: perlu {}, termasuk {} yang "
                                              "dibiarkan kosong, tersedia {}.")),
                              format_size(wanted), format_size(kSpaceMargin), format_size(available));
  // Not an OS error, so the figures survive translation; still storage full.
  return fail(CoreError::io(folder, error::SystemError::storage_full(text)));
}

Status space_problem(const fs::path& folder, std::uint64_t needed, bool is_backup) {
  const auto available = free_space(folder);
  // Unknown free space does not block the ingest.
  if (!available) return {};
  return space_problem_with(folder, needed, *available, is_backup);
}

}  // namespace bfx_core::ingest
