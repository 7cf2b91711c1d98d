// The managed states: one value per type, registered at start and borrowed by
// the commands; and AppState, the state most commands reach.
//
// Threading: the store is safe from any thread; a value is shared, so a
// borrower keeps it alive for the length of its call.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "app/engine.hpp"
#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"

namespace bfx_core::posts::page {
struct RenderContext;
}

namespace brimcott_framesift_lib {

// A readable type name for messages ("AppState", "splash::Splash").
std::string type_display_name(const std::type_info& type);

class StateStore {
 public:
  // Registers a value; false (and the value is dropped) when one of the type exists.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    for (const auto& [type, _] : values_) {
      if (type == std::type_index(typeid(T))) return false;
    }
    values_.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    return true;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    for (const auto& [type, value] : values_) {
      if (type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(value);
    }
    return nullptr;
  }
  template <class T>
  bool has() const {
    return get<T>() != nullptr;
  }
  // Drops every value, the last registered first (the log guard, registered
  // early, goes late and flushes what the others logged).
  void clear();

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> values_;  // guarded by mutex_
};

namespace state {

// The folders, the catalog and the engine.
struct AppState {
  AppState();
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path models_dir;
  std::filesystem::path log_dir;
  std::shared_ptr<bfx_core::db::Database> db;
  std::shared_ptr<engine::ProcessingEngine> engine;
  // The LUT library (in data / "luts" once the program has started).
  std::shared_ptr<bfx_core::develop::lut::Library> luts = std::make_shared<bfx_core::develop::lut::Library>();
  // What this application's post renders share: the cut-out engine (none
  // until post rendering starts with the one it was given), the cut-out
  // memories and the kept pictures. Never another application's.
  std::shared_ptr<bfx_core::posts::page::RenderContext> posts;

  // cache / "projects": the root of the per-project picture caches.
  std::filesystem::path projects_dir() const { return cache_dir / "projects"; }
};

}  // namespace state
}  // namespace brimcott_framesift_lib
