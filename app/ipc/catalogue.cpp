#include "app/ipc/catalogue.hpp"

#include <cstddef>

#include "core/i18n.hpp"

namespace brimcott_framesift_lib::ipc {

namespace {

// The rules between a declaration's columns, checked as this file compiles.
// A consteval function fails the build at the first entry that breaks its
// rule; the compiler's note names the rule.

// A name is lower-case words joined by single underscores: the window calls it
// by that name and the generated bridge declares it.
consteval bool names_are_words() {
  for (const auto& entry : kCatalogue) {
    const std::string_view name = entry.name;
    if (name.empty() || name.front() == '_' || name.back() == '_') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (!word && !(c == '_' && name[i - 1] != '_')) return false;
    }
  }
  return true;
}

// Grouped by owner in the order of `Owner`, names strictly in byte order
// within a group; and no name twice across the groups.
consteval bool names_are_ordered_and_unique() {
  const std::span<const CatalogueEntry> all(kCatalogue);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto& before = all[i - 1];
    const auto& entry = all[i];
    if (entry.owner < before.owner) return false;
    if (entry.owner == before.owner && !(before.name < entry.name)) return false;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      if (all[i].name == all[j].name) return false;
    }
  }
  return true;
}

// The splash and the About window are the shell's own: they reach nothing of
// a project.
consteval bool brand_windows_call_only_the_shell() {
  for (const auto& entry : kCatalogue) {
    const bool brand = entry.callers == Callers::Splash || entry.callers == Callers::About;
    if (brand && entry.owner != Owner::Shell) return false;
  }
  return true;
}

// The guest screen stands in front of the guests: it reaches the running
// booth and the shell (its language), never the photo library, files, the
// cloud or another module.
consteval bool the_guest_screen_calls_only_the_booth() {
  for (const auto& entry : kCatalogue) {
    if (entry.callers == Callers::Guest && entry.owner != Owner::Booth && entry.owner != Owner::Shell) return false;
  }
  return true;
}

// Each window that calls only its own commands has some: one with none could
// not even show what it is for.
consteval bool every_window_has_its_commands() {
  for (const Callers callers : {Callers::Operator, Callers::Splash, Callers::About, Callers::Guest}) {
    bool found = false;
    for (const auto& entry : kCatalogue) found = found || entry.callers == callers;
    if (!found) return false;
  }
  return true;
}

static_assert(names_are_words(), "a command name is lower-case words joined by underscores");
static_assert(names_are_ordered_and_unique(),
              "commands are grouped by owner in the order of Owner, each name once, in byte order in its group");
static_assert(brand_windows_call_only_the_shell(), "the splash and the About window call only the shell's commands");
static_assert(the_guest_screen_calls_only_the_booth(),
              "the guest screen calls only the booth's and the shell's commands");
static_assert(every_window_has_its_commands(), "every window has commands of its own");

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Sync:
      return "sync";
    case Mode::Task:
      return "task";
    case Mode::Blocking:
      return "blocking";
  }
  return "task";
}

std::string owner_label(Owner owner) {
  using bfx_core::i18n::tr;
  switch (owner) {
    case Owner::Shell:
      return tr("the application shell", "shell aplikasi");
    case Owner::Library:
      return tr("the photo library", "pustaka foto");
    case Owner::Storage:
      return tr("project files and storage", "berkas proyek dan penyimpanan");
    case Owner::Ai:
      return tr("the AI runtime", "runtime AI");
    case Owner::Similarity:
      return tr("similarity groups and moments", "grup kemiripan dan momen");
    case Owner::People:
      return tr("people", "orang");
    case Owner::Taste:
      return tr("auto-cull and taste", "auto-cull dan selera");
    case Owner::Develop:
      return tr("the develop engine", "mesin edit foto");
    case Owner::Looks:
      return tr("the looks library", "pustaka look");
    case Owner::Export:
      return tr("export and privacy", "ekspor dan privasi");
    case Owner::Ingest:
      return tr("card ingest", "ingest kartu");
    case Owner::Video:
      return tr("video", "video");
    case Owner::Fonts:
      return tr("the font library", "pustaka font");
    case Owner::Booth:
      return tr("the photobooth", "photobooth");
    case Owner::Posts:
      return tr("post documents", "dokumen post");
    case Owner::PostRender:
      return tr("post rendering", "render post");
    case Owner::Galleries:
      return tr("client galleries", "galeri klien");
    case Owner::Drive:
      return tr("Google Drive", "Google Drive");
    case Owner::Updates:
      return tr("the update service", "layanan pembaruan");
  }
  return {};
}

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

}  // namespace brimcott_framesift_lib::ipc
