/*
 * Sorts the files found on a source into shots and works out the folders, days and cameras an
 * ingest would give, without copying anything. Images are grouped first, then companions join
 * them, then clips get the same treatment; members are indexes into the caller's file list, so
 * that list must stay unchanged while the shots are in use. The preview scans, groups, reads
 * captures through the shared cache and adds up counts per folder, day and camera. The cache mutex
 * is held for lookups and stores, not while a file is read.
 */
#include "core/ingest/shots.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/catalog/clocks.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::ingest {

namespace fs = std::filesystem;
using json::Json;

namespace {

using Key = std::pair<std::string, std::string>;

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};

// Drops the last extension alone: "IMG_1.CR3.xmp" gives "IMG_1.CR3", and a second call gives
// "IMG_1".
std::string stem_of(const std::string& name) { return util::to_valid_utf8(fs::path(name).stem().native()); }

std::string folder_text(const fs::path& path) { return path.parent_path().native(); }

// The name without its first `count` bytes; empty when that cut splits a character.
std::string cut_front(const std::string& name, std::size_t count) {
  if (count > name.size()) return {};
  // A byte of the form 10xxxxxx continues a UTF-8 character. Cutting 1 byte off "é.jpg" would
  // leave text that starts with A9, so the result is empty instead.
  if (count < name.size() && (static_cast<unsigned char>(name[count]) & 0xC0) == 0x80) return {};
  return name.substr(count);
}

}  // namespace

int member_rank(const SourceFile& file) {
  if (!file.kind) return 2;
  return file.kind->is_raw() ? 0 : 1;
}

std::vector<Shot> group_shots(const std::vector<SourceFile>& files) {
  std::vector<Shot> images;
  std::unordered_map<Key, std::size_t, KeyHash> image_keys;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    if (!f.kind) continue;
    const std::string stem = stem_of(f.name);
    const Key key = ascii_key(folder_text(f.path), stem);
    // images.size() is the index the push_back below gives a new shot; an index stays right when
    // the vector grows, a pointer would not.
    auto [it, added] = image_keys.try_emplace(key, images.size());
    if (added) {
      Shot shot;
      shot.folder = f.path.parent_path();
      shot.stem = stem;
      shot.modified_ms = f.modified_ms;
      images.push_back(std::move(shot));
    }
    Shot& shot = images[it->second];
    shot.members.push_back({cut_front(f.name, shot.stem.size()), i});
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    // What is left are companions such as XMP. They wait for this second pass because one can be
    // listed before its image. One without an image joins no shot.
    if (f.kind || f.video) continue;
    const std::string stem = stem_of(f.name);
    const std::string folder = folder_text(f.path);
    auto it = image_keys.find(ascii_key(folder, stem));
    // IMG_1.xmp is found by its full stem. IMG_1.CR3.xmp needs this second try with "IMG_1" and
    // keeps the suffix ".CR3.xmp".
    if (it == image_keys.end()) it = image_keys.find(ascii_key(folder, stem_of(stem)));
    if (it == image_keys.end()) continue;
    Shot& shot = images[it->second];
    const std::size_t n = shot.stem.size();
    if (n > f.name.size() || (n < f.name.size() && (static_cast<unsigned char>(f.name[n]) & 0xC0) == 0x80)) continue;
    shot.members.push_back({f.name.substr(n), i});
  }
  std::vector<Shot> clips;
  std::unordered_map<Key, std::size_t, KeyHash> clip_keys;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    if (!f.video || is_clip_xml(f.path)) continue;
    Shot shot;
    shot.folder = f.path.parent_path();
    shot.stem = stem_of(f.name);
    shot.video = true;
    shot.modified_ms = f.modified_ms;
    shot.members.push_back({cut_front(f.name, shot.stem.size()), i});
    // Clips are not merged by stem: C0001.MP4 and C0001.WAV in one folder are two shots, and the
    // key then leads to the later one.
    clip_keys[ascii_key(folder_text(f.path), shot.stem)] = clips.size();
    clips.push_back(std::move(shot));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    if (!f.video || !is_clip_xml(f.path)) continue;
    // is_clip_xml has checked for at least 7 bytes, so the subtraction can't wrap. C0001M01.XML
    // looks for the clip C0001 with the suffix "M01.XML".
    const std::size_t cut = f.name.size() - 7;
    if ((static_cast<unsigned char>(f.name[cut]) & 0xC0) == 0x80) continue;
    auto it = clip_keys.find(ascii_key(folder_text(f.path), f.name.substr(0, cut)));
    if (it == clip_keys.end()) continue;
    clips[it->second].members.push_back({f.name.substr(cut), i});
  }
  std::vector<Shot> shots = std::move(images);
  shots.insert(shots.end(), std::make_move_iterator(clips.begin()), std::make_move_iterator(clips.end()));
  for (Shot& shot : shots) {
    std::stable_sort(shot.members.begin(), shot.members.end(), [&](const Member& a, const Member& b) {
      return member_rank(files[a.file]) < member_rank(files[b.file]);
    });
    // Shots start with one member, so front() exists. After the sort it is a RAW file if the shot
    // has one, and its time is the fallback date of the whole shot.
    shot.modified_ms = files[shot.members.front().file].modified_ms;
  }
  return shots;
}

Capture cached_capture(const SourceFile& file, CaptureCache* cache) {
  if (cache) {
    std::lock_guard lock(cache->mutex);
    auto it = cache->entries.find(file.path);
    if (it != cache->entries.end() && std::get<1>(it->second) == file.size &&
        std::get<2>(it->second) == file.modified_ms) {
      return std::get<0>(it->second);
    }
  }
  // Read without the lock, so a slow card doesn't hold up other threads; if two read the same
  // file, the later store wins. A failed read gives an empty capture, which is stored too and
  // stands until size or time changes.
  Capture capture = read_capture(file.path);
  if (cache) {
    std::lock_guard lock(cache->mutex);
    cache->entries[file.path] = {capture, file.size, file.modified_ms};
  }
  return capture;
}

void read_shot_capture(Shot& shot, const std::vector<SourceFile>& files, CaptureCache* cache) {
  for (const Member& m : shot.members) {
    const SourceFile& f = files[m.file];
    if (!f.kind) continue;
    const Capture c = cached_capture(f, cache);
    // Body and time may come from different members: a RAW with a body but no time, followed by a
    // JPEG with a time, gives the RAW's body and the JPEG's time.
    if (shot.body.empty()) shot.body = c.body;
    if (c.taken) {
      shot.taken = c.taken;
      return;
    }
  }
}

Json PreviewDay::to_json() const { return json_table().write(*this); }

Json PreviewFolder::to_json() const { return json_table().write(*this); }

Json CardCamera::to_json() const { return json_table().write(*this); }

Json IngestPreview::to_json() const { return json_table().write(*this); }

Result<IngestPreview> preview(const fs::path& source, bool card, const std::optional<fs::path>& destination,
                              const IngestOptions& options, CaptureCache& captures, const Cancel& cancel) {
  auto job = options.validate();
  if (!job) return fail(job.error());
  auto files = wanted_files(source, card, options.photos, options.videos, &cancel);
  if (!files) return fail(files.error());
  std::vector<Shot> shots = group_shots(*files);

  struct Acc {
    std::uint64_t photos = 0, videos = 0;
    std::optional<std::string> key;
    std::map<std::string, PreviewDay> days;
  };
  // The map puts a path before those that extend it, so parents are listed ahead of their
  // subfolders. Its nodes don't move, so `own` stays valid while folders are added.
  std::map<std::vector<std::string>, Acc> folders;
  std::map<std::string, CardCamera> cameras;
  std::map<std::string, PreviewDay> days;
  for (Shot& shot : shots) {
    if (cancel.load()) return fail(CoreError::cancelled());
    if (!shot.video) read_shot_capture(shot, *files, &captures);
    const std::string day = shot_date_time(shot.taken, shot.modified_ms).first;
    const auto levels = options.shot_folders(*job, day, shot.video, shot.body);
    std::vector<std::string> path;
    // Enters the day with zero counts. Called for each level, it gives parents the day too, while
    // the counts below go to the deepest folder alone.
    auto touch = [&](const std::vector<std::string>& p, const std::optional<std::string>& key) -> Acc& {
      Acc& acc = folders[p];
      acc.days.try_emplace(day, PreviewDay{day, 0, 0, 0});
      if (!acc.key && key) acc.key = key;
      return acc;
    };
    Acc* own = nullptr;
    if (levels.empty()) own = &touch(path, std::nullopt);
    for (const auto& [name, key] : levels) {
      path.push_back(name);
      own = &touch(path, key);
    }
    std::uint64_t photos = 0, videos = 0, bytes = 0;
    for (const Member& m : shot.members) bytes += (*files)[m.file].size;
    if (shot.video) {
      videos = 1;
    } else {
      // Counts image files, not shots: a RAW with its JPEG adds 2, an XMP beside them adds bytes
      // only.
      for (const Member& m : shot.members) photos += (*files)[m.file].kind ? 1 : 0;
      auto [it, added] = cameras.try_emplace(shot.body.key());
      if (added) {
        it->second.key = shot.body.key();
        it->second.name =
            shot.body.make || shot.body.model ? catalog::clocks::display_name(shot.body.make, shot.body.model) : "";
        it->second.serial_tail = shot.body.serial_tail();
        it->second.folder = options.camera_folder(shot.body);
      }
      it->second.photos += photos;
    }
    own->photos += photos;
    own->videos += videos;
    own->days[day].photos += photos;
    own->days[day].videos += videos;
    own->days[day].bytes += bytes;
    auto& total = days.try_emplace(day, PreviewDay{day, 0, 0, 0}).first->second;
    total.photos += photos;
    total.videos += videos;
    total.bytes += bytes;
  }
  IngestPreview out;
  for (auto& [path, acc] : folders) {
    PreviewFolder f;
    for (std::size_t i = 0; i < path.size(); ++i) f.path += (i ? "/" : "") + path[i];
    f.name = path.empty() ? "" : path.back();
    f.depth = path.empty() ? 0 : static_cast<std::uint32_t>(path.size() - 1);
    if (destination) {
      fs::path full = *destination;
      for (const auto& c : path) full /= c;
      struct stat st {};
      f.exists = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    f.photos = acc.photos;
    f.videos = acc.videos;
    f.key = acc.key.value_or("");
    for (auto& [_, d] : acc.days) f.days.push_back(d);
    out.folders.push_back(std::move(f));
  }
  for (auto& [_, c] : cameras) out.cameras.push_back(std::move(c));
  std::stable_sort(out.cameras.begin(), out.cameras.end(), [](const CardCamera& a, const CardCamera& b) {
    if (a.photos != b.photos) return a.photos > b.photos;
    if (a.name != b.name) return a.name < b.name;
    return a.key < b.key;
  });
  for (auto& [_, d] : days) out.days.push_back(d);
  return out;
}

}  // namespace bfx_core::ingest
