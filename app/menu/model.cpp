/*
 * Parses accelerator texts such as "CmdOrCtrl+Shift+P" into modifier flags and a keysym, writes
 * them back in GTK's notation, and searches and encodes the menu tree. Parsing is strict: one
 * unknown part rejects the whole text, so a caller gets a complete accelerator or none. The
 * searches walk nested submenus depth first and return pointers into the tree, which stay valid
 * only while that menu exists and its entries are not changed.
 */
#include "app/menu/model.hpp"

#include <array>
#include <cctype>
#include <string>

namespace brimcott_framesift_lib::menu {

using bfx_core::json::Json;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for the negative values that
  // bytes of non-ASCII text can have as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Key names of accelerator texts and the keysym each stands for.
struct KeyName {
  std::string_view name;  // lower case
  std::string_view keysym;
};
// Names must be in lower case, since keysym_of compares them with the lowered key. Several
// spellings may share a keysym, as "esc" and "escape" do.
constexpr std::array<KeyName, 38> kNamedKeys = {{
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"enter", "Return"},
    {"return", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"tab", "Tab"},
    {"space", "space"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"insert", "Insert"},
    {"plus", "plus"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"-", "minus"},
    {"=", "equal"},
    {"`", "grave"},
    {"comma", "comma"},
    {"period", "period"},
    {"minus", "minus"},
    {"equal", "equal"},
}};

// Tries a single letter or digit, then a function key, then the name table. "P" becomes "p", since
// Shift is carried as a separate flag and not by the letter's case.
std::optional<std::string> keysym_of(std::string_view key) {
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return lower(key);
  const std::string low = lower(key);
  // Two or three characters starting with f can only be a function key, as no name in the table
  // has that shape. "F5" gives 5 and passes, "F25" is out of range, and "Fn" fails on its letter.
  // The length limit keeps n at 99 or below.
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f') {
    int n = 0;
    for (char c : low.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys) {
    if (k.name == low) return std::string(k.keysym);
  }
  return std::nullopt;
}

}  // namespace

// Modifiers may come in any order and may repeat, but exactly one key must follow them. Spaces are
// not trimmed, so "Ctrl + P" is rejected.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  out.text = std::string(text);
  std::string_view rest = text;
  bool have_key = false;
  while (!rest.empty()) {
    // "+" alone is a key only at the end ("CmdOrCtrl++" is Ctrl and plus).
    std::string_view part;
    // Searching from index 1 lets a leading plus count as the part itself. "CmdOrCtrl++" splits at
    // index 9, leaving "+", in which no further separator is found.
    const auto plus = rest.find('+', 1);
    if (plus == std::string_view::npos) {
      part = rest;
      rest = {};
    } else {
      part = rest.substr(0, plus);
      rest = rest.substr(plus + 1);
    }
    // Nothing may follow the key: "P+Shift" fails here on its second part.
    if (have_key || part.empty()) return std::nullopt;
    const std::string low = lower(part);
    if (low == "cmdorctrl" || low == "commandorcontrol" || low == "ctrl" || low == "control") {
      out.primary = true;
    } else if (low == "cmd" || low == "command" || low == "super" || low == "meta") {
      out.super = true;
    } else if (low == "shift") {
      out.shift = true;
    } else if (low == "alt" || low == "option") {
      out.alt = true;
    } else {
      // The name table has the word "plus" but not the sign, so the sign is mapped here.
      auto key = low == "+" ? std::optional<std::string>("plus") : keysym_of(part);
      if (!key) return std::nullopt;
      out.key = *key;
      have_key = true;
    }
  }
  // Reached without a key by an empty text or by modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return std::nullopt;
  return out;
}

// The modifiers come out in a fixed order however the text had them: "Shift+CmdOrCtrl+P" and
// "CmdOrCtrl+Shift+P" both give "<Primary><Shift>p".
std::string Accelerator::gtk_form() const {
  std::string out;
  if (primary) out += "<Primary>";
  if (shift) out += "<Shift>";
  if (alt) out += "<Alt>";
  if (super) out += "<Super>";
  return out + key;
}

std::string_view predefined_name(Predefined kind) {
  switch (kind) {
    case Predefined::Services:
      return "services";
    case Predefined::Hide:
      return "hide";
    case Predefined::HideOthers:
      return "hideOthers";
    case Predefined::ShowAll:
      return "showAll";
    case Predefined::Quit:
      return "quit";
    case Predefined::Undo:
      return "undo";
    case Predefined::Redo:
      return "redo";
    case Predefined::Cut:
      return "cut";
    case Predefined::Copy:
      return "copy";
    case Predefined::Paste:
      return "paste";
    case Predefined::SelectAll:
      return "selectAll";
    case Predefined::Fullscreen:
      return "fullscreen";
    case Predefined::Minimize:
      return "minimize";
    case Predefined::Zoom:
      return "zoom";
    case Predefined::CloseWindow:
      return "closeWindow";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

namespace {

// Matches items only; a submenu is entered but its own id is not compared, so looking for "rating"
// gives null while "rate3" is found inside it. With duplicate ids the first in menu order wins.
const Item* find_in(const std::vector<Entry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (const auto* item = std::get_if<Item>(&e.value); item && item->id == id) return item;
    if (const auto* sub = std::get_if<Submenu>(&e.value)) {
      if (const Item* found = find_in(sub->entries, id)) return found;
    }
  }
  return nullptr;
}

// Compares a submenu's own id before entering it, so an outer submenu wins over a nested one with
// the same id.
const Submenu* find_submenu_in(const std::vector<Entry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (const auto* sub = std::get_if<Submenu>(&e.value)) {
      if (sub->id == id) return sub;
      if (const Submenu* found = find_submenu_in(sub->entries, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace

Json Entry::to_json() const {
  // Encodes whichever kind of entry the variant holds.
  return std::visit([](const auto& entry) { return bfx_core::json::encode(entry); }, value);
}

Json Menu::to_json() const { return bfx_core::json::encode(submenus); }

const Item* Menu::find(std::string_view id) const {
  for (const auto& s : submenus) {
    if (const Item* found = find_in(s.entries, id)) return found;
  }
  return nullptr;
}

// The top level holds Submenu values directly rather than entries, so it is checked here before
// the recursive helper takes over.
const Submenu* Menu::find_submenu(std::string_view id) const {
  for (const auto& s : submenus) {
    if (s.id == id) return &s;
    if (const Submenu* found = find_submenu_in(s.entries, id)) return found;
  }
  return nullptr;
}

}  // namespace brimcott_framesift_lib::menu
