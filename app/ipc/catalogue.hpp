// The fixed list of every command the front end may call: its name, how it
// runs and which part of the program owns its body.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brimcott_framesift_lib::ipc {

enum class Mode : std::uint8_t {
  Sync,      // runs inside the handler, on the main thread; must return promptly
  Task,      // a task on the runtime's workers
  Blocking,  // a task whose work blocks: it runs on the runtime's blocking pool
};
std::string_view mode_name(Mode mode);

// Who builds a command's body.
enum class Owner : std::uint8_t {
  Shell,
  Library,
  Storage,
  Ai,
  Similarity,
  People,
  Taste,
  Develop,
  Looks,
  Export,
  Ingest,
  Video,
  Fonts,
  Booth,
  Posts,
  PostRender,
  Galleries,
  Drive,
  Updates,
};
// The owner's name in the current language ("the photo library").
std::string owner_label(Owner owner);

struct CatalogueEntry {
  std::string_view name;
  Mode mode;
  Owner owner;
};

// Every command, grouped by owner, names in byte order within a group.
std::span<const CatalogueEntry> catalogue();
const CatalogueEntry* find_in_catalogue(std::string_view name);

}  // namespace brimcott_framesift_lib::ipc
