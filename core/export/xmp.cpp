// XMP sidecars: the property list of an item, a new sidecar from the fixed
// template, and the textual merge into an existing one that changes only the
// properties it writes and refuses layouts it does not understand.
#include <fmt/format.h>

#include <cmath>

#include "core/develop/xmp_fields.hpp"
#include "core/export/exif.hpp"
#include "core/export/plan.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::exports {

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kOwn = "https://movra.app/ns/export/1.0/";
constexpr std::pair<std::string_view, std::string_view> kOptional[] = {
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
};

bool uses_prefix(const Properties& properties, std::string_view prefix) {
  const std::string p = std::string(prefix) + ":";
  for (const auto& [name, _] : properties) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

std::string attribute(std::string_view name, std::string_view value) {
  return fmt::format("\n    {}=\"{}\"", name, xml_escape(value));
}

bool is_date(std::string_view name) { return name == "exif:DateTimeOriginal" || name == "photoshop:DateCreated"; }

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string new_xmp(const Properties& properties) {
  std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Movra\">\n";
  out += fmt::format(" <rdf:RDF xmlns:rdf=\"{}\">\n", kRdf);
  out += "  <rdf:Description rdf:about=\"\"\n";
  out += fmt::format("    xmlns:xmp=\"{}\"\n", kXmp);
  out += fmt::format("    xmlns:brimcott=\"{}\"", kOwn);
  for (const auto& [prefix, uri] : kOptional) {
    if (uses_prefix(properties, prefix)) out += fmt::format("\n    xmlns:{}=\"{}\"", prefix, uri);
  }
  for (const auto& [name, value] : properties) out += attribute(name, value);
  out += "/>\n";
  out += " </rdf:RDF>\n";
  out += "</x:xmpmeta>\n";
  out += "<?xpacket end=\"w\"?>\n";
  return out;
}

std::optional<std::string> merge_xmp(const std::string& existing, const Properties& properties) {
  const std::size_t start = existing.find("<rdf:Description");
  if (start == std::string::npos) return std::nullopt;
  const std::size_t close = existing.find('>', start);
  if (close == std::string::npos) return std::nullopt;
  const std::string head = existing.substr(0, start);
  std::string tag = existing.substr(start, close - start);
  std::string rest = existing.substr(close);
  for (const auto& [name, value] : properties) {
    const std::string escaped = xml_escape(value);
    // A single-quoted attribute is a layout we do not edit: adding the
    // property again would make the element carry it twice.
    if (tag.find(name + "='") != std::string::npos) return std::nullopt;
    if (const std::size_t at = tag.find(name + "=\""); at != std::string::npos) {
      const std::size_t from = at + name.size() + 2;
      const std::size_t to = tag.find('"', from);
      if (to == std::string::npos) return std::nullopt;
      tag.replace(from, to - from, escaped);
      continue;
    }
    if (is_date(name)) {
      if (rest.find(name + "='") != std::string::npos) return std::nullopt;
      bool done = false, leave = false;
      for (std::size_t at = rest.find(name + "=\""); at != std::string::npos; at = rest.find(name + "=\"", at + 1)) {
        if (at == 0 || std::string_view(" \t\n\r").find(rest[at - 1]) == std::string_view::npos) continue;
        const std::size_t from = at + name.size() + 2;
        const std::size_t to = rest.find('"', from);
        if (to != std::string::npos) rest.replace(from, to - from, escaped);
        done = true;
        break;
      }
      if (!done) {
        const std::string open = "<" + name;
        for (std::size_t at = rest.find(open); at != std::string::npos; at = rest.find(open, at + 1)) {
          const std::size_t after = at + open.size();
          if (after >= rest.size() || std::string_view("> /\t\n\r").find(rest[after]) == std::string_view::npos)
            continue;
          if (rest[after] == '>') {
            const std::size_t end = rest.find("</" + name + ">", after + 1);
            if (end != std::string::npos && rest.substr(after + 1, end - after - 1).find('<') == std::string::npos) {
              rest.replace(after + 1, end - after - 1, escaped);
              done = true;
              break;
            }
          }
          leave = true;
          break;
        }
      }
      if (done || leave) continue;
    } else if (rest.find("<" + name + ">") != std::string::npos) {
      return std::nullopt;
    }
    const std::string added = attribute(name, value);
    if (!tag.empty() && tag.back() == '/') {
      tag.insert(tag.size() - 1, added);
    } else {
      tag += added;
    }
  }
  std::vector<std::pair<std::string_view, std::string_view>> spaces = {{"xmp", kXmp}, {"brimcott", kOwn}};
  for (const auto& [prefix, uri] : kOptional) {
    if (uses_prefix(properties, prefix)) spaces.emplace_back(prefix, uri);
  }
  for (const auto& [prefix, uri] : spaces) {
    const std::string decl = "xmlns:" + std::string(prefix) + "=";
    if (tag.find(decl) != std::string::npos || head.find(decl) != std::string::npos) continue;
    tag.insert(std::string_view("<rdf:Description").size(), fmt::format("\n    xmlns:{}=\"{}\"", prefix, uri));
  }
  return head + tag + rest;
}

std::string capture_date_text(std::int64_t capture_ms, const std::optional<std::string>& offset) {
  auto c = exif::civil_of(capture_ms);
  if (!c || c->year < 0 || c->year > 9999) return {};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute, c->second);
  if (c->millis != 0) out += fmt::format(".{:03}", c->millis);
  if (offset && offset->size() == 6 && ((*offset)[0] == '+' || (*offset)[0] == '-') && std::isdigit((*offset)[1]) &&
      std::isdigit((*offset)[2]) && (*offset)[3] == ':' && std::isdigit((*offset)[4]) && std::isdigit((*offset)[5])) {
    out += *offset;
  }
  return out;
}

Properties xmp_properties(const Item& item, const ExportOptions& options) {
  Properties p;
  p.emplace_back("xmp:Rating", std::to_string(item.decision == Decision::Reject ? -1 : item.rating));
  std::optional<std::string> label;
  if (item.color_label) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"red", "Red"}, {"yellow", "Yellow"}, {"green", "Green"}, {"blue", "Blue"}, {"purple", "Purple"}};
    for (const auto& [from, to] : kLabels) {
      if (*item.color_label == from) label = std::string(to);
    }
  }
  if (!label && item.decision == Decision::Pick && options.pick_label) label = options.pick_label;
  if (label) p.emplace_back("xmp:Label", *label);
  p.emplace_back("brimcott:Decision", std::string(decision_name(item.decision)));
  if (item.score) p.emplace_back("brimcott:Score", fmt::format("{:.0f}", std::nearbyint(*item.score)));
  if (item.develop) {
    const auto kind = bfx_formats::kind_from_extension(item.extension);
    for (auto& field : develop::xmp_fields(*item.develop, kind && kind->is_raw())) p.push_back(std::move(field));
  }
  if (item.capture_time && item.clock_offset_ms) {
    const std::string date = capture_date_text(*item.capture_time, item.offset_time);
    if (!date.empty()) {
      p.emplace_back("exif:DateTimeOriginal", date);
      p.emplace_back("photoshop:DateCreated", date);
    }
  }
  return p;
}

}  // namespace bfx_core::exports
