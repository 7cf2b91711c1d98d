/*
 * Finds the Sony bridge library, loads it and binds its functions into a Bridge, or says why that
 * failed. The path runs from process_places through find_library to load_from, and load keeps the
 * first result for the whole process. Failures travel as a kind with a detail and become text only
 * when shown. When the library comes from the SDK folder, a link to the SDK's adapters is also put
 * into the program's lib folder.
 */
#include "app/cameras/sony.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "core/i18n.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::cameras::sony {
namespace {

namespace fs = std::filesystem;
using bfx_core::i18n::tr;

constexpr std::string_view kSonyLog = "brimcott_framesift_lib::cameras::sony";
constexpr const char* kLibraryName = "libbfx_sony.so";

// Exact codes are matched first, then the second-lowest byte picks a general text. So 0x8705 says
// the camera is busy, while 0x8701 falls through to the adapter text of 0x87.
std::string message_of(std::uint32_t code) {
  switch (code) {
    case 0x0001:
      return tr("The camera is no longer connected.", "Kamera tidak lagi tersambung.");
    case 0x8207:
      return tr("The camera was disconnected.", "Sambungan kamera terputus.");
    case 0x8208:
    case 0x8209:
      return tr("The camera did not answer. Check that PC Remote is on.",
                "Kamera tidak menjawab. Periksa apakah PC Remote menyala.");
    case 0x820A:
      return tr("The camera refused the connection.", "Kamera menolak sambungan.");
    case 0x820B:
    case 0x8705:
      return tr("The camera is busy: close other apps that use it (Imaging Edge, Image Capture, Photos).",
                "Kamera sedang dipakai: tutup aplikasi lain yang memakainya (Imaging Edge, Image Capture, Photos).");
    default:
      break;
  }
  switch ((code >> 8) & 0xFF) {
    case 0x82:
      return tr("The camera could not be connected.", "Kamera tidak dapat disambungkan.");
    case 0x87:
      return tr("Sony's USB adapter could not be loaded.", "Adapter USB Sony tidak dapat dimuat.");
    default:
      return tr("The camera reported a problem.", "Kamera melaporkan masalah.");
  }
}

bool is_library_file(const fs::path& path) {
  // With the error code overload a missing or unreadable path simply counts as no file instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The program's library folder: the executable's folder, "..", "lib".
std::optional<fs::path> library_folder(const Places& places) {
  if (!places.executable || places.executable->empty()) return std::nullopt;
  const fs::path folder = places.executable->parent_path();
  if (folder.empty()) return std::nullopt;
  // The path is left unresolved: /opt/app/bin/prog gives /opt/app/bin/../lib.
  return folder / ".." / "lib";
}

void link_adapters(const fs::path& lib_folder, const fs::path& sdk_dir) {
  const fs::path link = lib_folder / "CrAdapter";
  const fs::path target = sdk_dir / "CrAdapter";
  std::error_code ec;
  // Looks at the link itself rather than its target, so a link that leads nowhere still counts as
  // present and can be replaced.
  const fs::file_status here = fs::symlink_status(link, ec);
  if (fs::exists(here)) {
    // Something that is there is left alone, but a link whose target is gone
    // (the SDK folder moved) would keep the adapters unfound for good.
    if (!fs::is_symlink(here) || fs::exists(link, ec)) return;
    if (!fs::remove(link, ec) || ec) {
      bfx_core::log::warn(kSonyLog, "could not replace a broken link to the Sony SDK's adapters",
                          {{"error", ec.message()}, {"to", link}});
      return;
    }
  }
  const fs::path parent = link.has_parent_path() ? link.parent_path() : lib_folder;
  ec.clear();
  fs::create_directories(parent, ec);
  // A failure here is only logged; find_library returns the library it found all the same.
  if (!ec) fs::create_symlink(target, link, ec);
  if (ec) {
    bfx_core::log::warn(kSonyLog, "could not put the Sony SDK's adapters beside the program",
                        {{"error", ec.message()}, {"to", link}});
  }
}

std::string dl_text() {
  // Reading the message also clears it, so it must be taken once, right after the call that
  // failed.
  const char* text = dlerror();
  return text ? text : "";
}

template <class F>
bool bind(void* library, const char* name, F& slot, std::string& failure) {
  // Drops any older message, so that the text read after a failed lookup belongs to this symbol.
  // The slot is written only on success.
  dlerror();
  void* found = dlsym(library, name);
  if (!found) {
    failure = dl_text();
    if (failure.empty()) failure = fmt::format("{}: undefined symbol: {}", kLibraryName, name);
    return false;
  }
  slot = reinterpret_cast<F>(found);
  return true;
}

}  // namespace

std::string LoadFailure::text() const {
  switch (kind) {
    case Kind::Missing:
      return tr("Sony's Camera Remote SDK is not part of this version of the app.",
                "Sony Camera Remote SDK tidak terpasang di versi aplikasi ini.");
    case Kind::Unloadable:
      // The translated format is chosen while running, so it cannot be checked at compile time and
      // needs fmt::runtime. The text is built at each call, so a stored failure follows a change
      // of language.
      return fmt::format(fmt::runtime(tr("Sony's Camera Remote SDK could not be loaded ({}).",
                                         "Sony Camera Remote SDK tidak dapat dimuat ({}).")),
                         detail);
    case Kind::Unbound:
      // Here the detail is the loader's own message and is shown untranslated.
      return detail;
    case Kind::Stopped:
      break;
  }
  return tr("Sony's Camera Remote SDK could not start.", "Sony Camera Remote SDK tidak dapat dijalankan.");
}

// The code is padded to four digits, so 1 appears as 0x0001; longer codes are shown in full.
std::string sdk_error(std::uint32_t code) { return fmt::format("{} (0x{:04X})", message_of(code), code); }

Places process_places() {
  Places places;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the executable stays unset, and find_library then finds nothing,
  // even with an SDK folder given.
  if (!ec && !exe.empty()) places.executable = exe;
  if (const char* dir = std::getenv("BFX_SONY_SDK_DIR")) places.sdk_dir = fs::path(dir);
  return places;
}

std::optional<fs::path> find_library(const Places& places) {
  const std::optional<fs::path> lib_folder = library_folder(places);
  if (!lib_folder) return std::nullopt;
  // A library in the program's own lib folder wins over one in the SDK folder, and in that case no
  // adapter link is made.
  if (fs::path beside = *lib_folder / kLibraryName; is_library_file(beside)) return beside;
  if (places.sdk_dir) {
    if (fs::path in_sdk = *places.sdk_dir / kLibraryName; is_library_file(in_sdk)) {
      link_adapters(*lib_folder, *places.sdk_dir);
      return in_sdk;
    }
  }
  return std::nullopt;
}

Loaded load_from(const Places& places) {
  const std::optional<fs::path> path = find_library(places);
  if (!path) return std::unexpected(LoadFailure{LoadFailure::Kind::Missing, {}});
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
  // later.
  void* library = dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) return std::unexpected(LoadFailure{LoadFailure::Kind::Unloadable, dl_text()});
  Bridge bridge;
  bridge.library = library;
  bridge.path = *path;
  bfx_sony_init_fn init = nullptr;
  std::string failure;
  // The chain stops at the first name that is missing, so the failure text is about that one. The
  // init function runs only once the whole set is bound.
  const bool bound = bind(library, "bfx_sony_init", init, failure) &&
                     bind(library, "bfx_sony_list", bridge.list, failure) &&
                     bind(library, "bfx_sony_open", bridge.open, failure) &&
                     bind(library, "bfx_sony_connected", bridge.connected, failure) &&
                     bind(library, "bfx_sony_last_error", bridge.last_error, failure) &&
                     bind(library, "bfx_sony_shoot", bridge.shoot, failure) &&
                     bind(library, "bfx_sony_next_file", bridge.next_file, failure) &&
                     bind(library, "bfx_sony_live_view", bridge.live_view, failure) &&
                     bind(library, "bfx_sony_close", bridge.close, failure);
  if (!bound) {
    dlclose(library);
    return std::unexpected(LoadFailure{LoadFailure::Kind::Unbound, std::move(failure)});
  }
  const std::uint32_t version = init();
  // Zero is the bridge's sign that it did not start; the handle is closed before the failure is
  // returned.
  if (version == 0) {
    dlclose(library);
    return std::unexpected(LoadFailure{LoadFailure::Kind::Stopped, {}});
  }
  // The version is packed one part to a byte from the top, and the lowest byte is left out:
  // 0x02010300 is logged as 2.1.3.
  bfx_core::log::info(
      kSonyLog, "Sony Camera Remote SDK loaded",
      {{"version", fmt::format("{}.{}.{}", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF)},
       {"path", *path}});
  // The library stays open on success, because the bound function pointers are valid only while it
  // is loaded.
  return bridge;
}

const Loaded& load() {
  // Runs once, even when several threads call at the same time. A failure is kept as well, so a
  // library installed later is found only after a restart.
  static const Loaded loaded = load_from(process_places());
  return loaded;
}

}  // namespace brimcott_framesift_lib::cameras::sony
