// bfx-bridge-gen: writes the front end's declarations of what crosses to the
// window (web/src/bridge.gen.ts) from the command table, the event list and
// the records' field tables, so a renamed key or a changed type breaks the
// front end's build instead of a session.
//
//   bfx-bridge-gen <file>          writes the declarations to <file>
//   bfx-bridge-gen --check <file>  fails when <file> differs from them
//   bfx-bridge-gen --untyped       lists what crosses without a table, and
//                                  the type names no declaration defines
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/commands/modules.hpp"
#include "app/ipc/events.hpp"
#include "core/util/file.hpp"

namespace {

namespace ipc = brimcott_framesift_lib::ipc;
namespace describe = ipc::describe;
using bfx_core::json::Json;

// A key as a TypeScript property name.
std::string property(std::string_view key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  return plain ? std::string(key) : bfx_core::json::dump(Json(std::string(key)));
}

// The type names a TypeScript type text uses, outside its quoted words.
void names_in(std::string_view type, std::set<std::string>& out) {
  std::size_t i = 0;
  while (i < type.size()) {
    const char c = type[i];
    if (c == '"') {
      const std::size_t end = type.find('"', i + 1);
      i = end == std::string_view::npos ? type.size() : end + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      // A whole word: a property ("jobId") or a primitive names no type.
      std::size_t j = i;
      while (j < type.size() && (std::isalnum(static_cast<unsigned char>(type[j])) || type[j] == '_')) ++j;
      if (c >= 'A' && c <= 'Z') out.emplace(type.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
}

std::string arguments(const ipc::CommandShape& shape, std::set<std::string>& used) {
  if (shape.args.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (std::size_t i = 0; i < shape.args.size(); ++i) {
    const auto& arg = shape.args[i];
    names_in(arg.ts, used);
    out += (i ? "; " : "") + property(arg.key) + (arg.required ? ": " : "?: ") + arg.ts;
    if (!arg.required && arg.ts.find("null") == std::string::npos) out += " | null";
  }
  return out + " }";
}

// The declarations, and the type names they use that none of them defines
// (a name the back end's tables state by hand instead of giving its type).
struct Declarations {
  std::string text;
  std::set<std::string> undefined;
};

Declarations generate() {
  auto registry = brimcott_framesift_lib::modules::build_registry();
  describe::Records records;
  std::set<std::string> used;
  std::ostringstream commands;
  for (const auto& command : registry->commands().commands()) {
    if (!command.shape) continue;  // no body: nothing to call
    const ipc::CommandShape shape = command.shape(records);
    names_in(shape.reply, used);
    commands << "  " << command.name() << ": { args: " << arguments(shape, used) << "; reply: " << shape.reply
             << " };\n";
  }
  std::ostringstream events;
  records.set_way(describe::Way::Written);
  for (const auto& event : ipc::events()) {
    const std::string payload = event.payload(records);
    names_in(payload, used);
    events << "  " << property(event.name) << ": " << payload << ";\n";
  }

  std::ostringstream interfaces;
  std::set<std::string> generated{"Commands", "Events", "Record"};
  for (const auto& [name, entry] : records.entries()) {
    if (!entry.alias.empty()) {
      // A generic type ("Name<P, Q>") defines its name and its parameters.
      std::set<std::string> own;
      names_in(name, own);
      generated.insert(own.begin(), own.end());
      names_in(entry.alias, used);
      interfaces << "\nexport type " << name << " = " << entry.alias << ";\n";
      continue;
    }
    generated.insert(name);
    // Keys the writer leaves out while default, and those the reader does not
    // need where the window never reads the record.
    const bool only_sent = !(entry.ways & static_cast<std::uint8_t>(describe::Way::Written));
    interfaces << "\nexport interface " << name << " {\n";
    for (const Json& field : entry.shape["fields"]) {
      const std::string type = field["type"].get<std::string>();
      names_in(type, used);
      const bool optional = field["omitted"].get<bool>() || (only_sent && !field["required"].get<bool>());
      interfaces << "  " << property(field["key"].get<std::string>()) << (optional ? "?: " : ": ") << type << ";\n";
    }
    interfaces << "}\n";
  }
  Declarations out;
  for (const auto& name : used) {
    if (!generated.count(name)) out.undefined.insert(name);
  }
  std::ostringstream text;
  // Nothing is imported: every type named here is declared here, from the
  // back end's own types.
  text << "// Written by bfx-bridge-gen from the command table, the event list and the\n"
          "// records' field tables: not edited by hand (`cmake --build <build> --target\n"
          "// bridge_gen` writes it again; WebUnit.bridge_gen fails while it is stale).\n";
  text << interfaces.str() << "\nexport interface Commands {\n"
       << commands.str() << "}\n\nexport interface Events {\n"
       << events.str() << "}\n";
  out.text = text.str();
  return out;
}

// The registering file's path from the top of the sources.
std::string from_top(std::string_view path) {
  const std::string_view top = BFX_SOURCE_DIR "/";
  if (path.starts_with(top)) return std::string(path.substr(top.size()));
  while (path.starts_with("../")) path.remove_prefix(3);
  return std::string(path);
}

bool says_unknown(std::string_view type) {
  for (std::size_t at = type.find("unknown"); at != std::string_view::npos; at = type.find("unknown", at + 1)) {
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(type[at - 1]));
    const std::size_t end = at + 7;
    const bool ends = end == type.size() || !std::isalnum(static_cast<unsigned char>(type[end]));
    if (starts && ends) return true;
  }
  return false;
}

// Every command argument, reply and event payload that has no table, one a
// line: "<file> command <name> <key or reply>" and "event <name>".
std::string untyped() {
  auto registry = brimcott_framesift_lib::modules::build_registry();
  describe::Records records;
  std::ostringstream out;
  for (const auto& command : registry->commands().commands()) {
    if (!command.shape) continue;
    const ipc::CommandShape shape = command.shape(records);
    const std::string where = command.source ? from_top(command.source) : "?";
    for (const auto& arg : shape.args) {
      if (says_unknown(arg.ts)) out << where << " command " << command.name() << ' ' << arg.key << '\n';
    }
    if (says_unknown(shape.reply)) out << where << " command " << command.name() << " reply\n";
  }
  for (const auto& event : ipc::events()) {
    if (says_unknown(event.payload(records))) out << "event " << event.name << '\n';
  }
  for (const auto& name : generate().undefined) out << "undefined " << name << '\n';
  return out.str();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--untyped") {
    std::cout << untyped();
    return std::cout.good() ? 0 : 1;
  }
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: bfx-bridge-gen [--check] <bridge.gen.ts>\n");
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = generate().text;
  if (check) {
    if (read_text(path) == text) return 0;
    std::fprintf(stderr, "%s is stale: write it again with `cmake --build <build> --target bridge_gen`\n",
                 path.c_str());
    return 1;
  }
  if (auto written = bfx_core::util::write_file(path, text); !written) {
    std::fprintf(stderr, "bfx-bridge-gen: could not write %s: %s\n", path.c_str(), written.error().text().c_str());
    return 1;
  }
  return 0;
}
