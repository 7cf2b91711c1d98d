/*
 * Shortens type names for messages, empties the store of managed states, and gives each AppState a
 * render context of its own.
 */
#include "app/state.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "core/posts/page/page.hpp"

namespace brimcott_framesift_lib {

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  constexpr std::string_view prefix = "brimcott_framesift_lib::";
  if (name.starts_with(prefix)) name.erase(0, prefix.size());
  if (name.starts_with("state::")) name.erase(0, 7);
  return name;
}

void StateStore::clear() {
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> values;
  {
    std::unique_lock lock(mutex_);
    // Takes the values out under the lock and destroys them after its release, so a destructor
    // that calls the store does not deadlock.
    values.swap(values_);
  }
  while (!values.empty()) values.pop_back();
}

namespace state {

AppState::AppState() : posts(std::make_shared<bfx_core::posts::page::RenderContext>()) {}

}  // namespace state
}  // namespace brimcott_framesift_lib
