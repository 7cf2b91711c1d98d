/*
 * Builds the table of models from JSON text and applies overrides to it. Position carries identity
 * throughout: the name arrays, `kModelIds` and the table's entries share one order, which
 * `ModelTable::parse` enforces on the text. `builtin` parses the embedded text once and shares the
 * result, and `with_overrides` patches a copy of that. Errors come back as text, and a table is
 * returned only when all its checks pass.
 */
#include "ai/registry.hpp"

#include "ai/models_data.hpp"

namespace bfx_ai::registry {

using bfx_core::json::Json;

namespace {

constexpr const auto& kJsonNames = bfx_core::pipeline::kModelJsonNames;
// Indexed by the numeric value of `ModelId`, so a change to the enumeration's order must be
// repeated here.
constexpr std::array<std::string_view, kModelCount> kDebugNames = {"FaceDetector", "FaceLandmarks", "ImageEmbedding",
                                                                   "FaceQuality",  "Expression",    "FaceRecognition"};

// Guards the reads into unsigned 64-bit fields, where -1 would wrap to a huge size. 0 and 5 pass;
// -1, 2.0 and "5" do not.
bool is_count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// An empty text passes and means the digest is not known; `verify` and `matches` then go by size
// alone. Upper-case digits are refused because the computed digest is lower case and compared
// exactly.
bool is_digest(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A missing key and a value of another type give the same error; an empty text is accepted.
std::expected<std::string, std::string> text_of(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::unexpected(fmt::format("`{}` must be a text", key));
  return it->get<std::string>();
}

}  // namespace

// No range check here or in `debug_name`: the id must be a real enumerator.
std::string_view json_name(ModelId id) { return kJsonNames[static_cast<std::size_t>(id)]; }
std::string_view debug_name(ModelId id) { return kDebugNames[static_cast<std::size_t>(id)]; }

// The inverse of `json_name`, exact and case-sensitive.
std::optional<ModelId> parse(std::string_view name) {
  for (std::size_t i = 0; i < kModelCount; ++i) {
    if (kJsonNames[i] == name) return kModelIds[i];
  }
  return std::nullopt;
}

std::expected<ModelTable, std::string> ModelTable::parse(std::string_view text) {
  auto root = bfx_core::json::parse(text);
  if (!root) return std::unexpected(root.error());
  // The order matters: `contains` runs before `[]`, which on a mutable object would insert a
  // missing key.
  if (!root->is_object() || !root->contains("models") || !(*root)["models"].is_array()) {
    return std::unexpected(std::string("the model table needs a `models` list"));
  }
  const Json& models = (*root)["models"];
  // Makes `models[i]` below valid for every index. The message spells the number out, so it has to
  // change together with `kModelCount`.
  if (models.size() != kModelCount) return std::unexpected(std::string("the model table needs six models"));
  ModelTable table;
  for (std::size_t i = 0; i < kModelCount; ++i) {
    const Json& m = models[i];
    if (!m.is_object()) return std::unexpected(std::string("a model entry must be an object"));
    auto id = text_of(m, "id");
    if (!id) return std::unexpected(id.error());
    // Entry i must carry name i. With the count fixed, this also rules out unknown, repeated and
    // missing models.
    if (*id != kJsonNames[i]) return std::unexpected(fmt::format("model {} is out of table order", *id));
    ModelEntry e;
    e.id = kModelIds[i];
    // Pairs each required key with the field it fills. The pointers lead into `e`, which must stay
    // in place until the loop is done.
    for (auto [key, out] : {std::pair{"file", &e.file}, std::pair{"title", &e.title}, std::pair{"url", &e.url},
                            std::pair{"sha256", &e.sha256}, std::pair{"license", &e.license}}) {
      auto v = text_of(m, key);
      if (!v) return std::unexpected(v.error());
      *out = std::move(*v);
    }
    if (!is_digest(e.sha256)) return std::unexpected(fmt::format("the digest of {} is malformed", *id));
    const auto purpose = m.find("purpose");
    if (purpose == m.end() || !purpose->is_array() || purpose->size() != 2 || !(*purpose)[0].is_string() ||
        !(*purpose)[1].is_string()) {
      return std::unexpected(std::string("`purpose` must be two texts"));
    }
    e.purpose_en = (*purpose)[0].get<std::string>();
    e.purpose_id = (*purpose)[1].get<std::string>();
    // The one lenient field: when it is absent or not a text, the default stays and no error is
    // raised.
    if (auto a = m.find("attribution"); a != m.end() && a->is_string()) e.attribution = a->get<std::string>();
    const auto bytes = m.find("bytes");
    if (bytes == m.end() || !is_count(*bytes)) return std::unexpected(std::string("`bytes` must be a count"));
    e.bytes = bytes->get<std::uint64_t>();
    const auto optional = m.find("optional");
    if (optional == m.end() || !optional->is_boolean())
      return std::unexpected(std::string("`optional` must be true or false"));
    e.optional = optional->get<bool>();
    table.entries_[i] = std::move(e);
  }
  return table;
}

// The local static is initialised once even if several threads arrive together; callers share one
// constant table.
std::shared_ptr<const ModelTable> ModelTable::builtin() {
  static const std::shared_ptr<const ModelTable> table = [] {
    auto parsed = parse(data::kModelTable);
    // The data file is part of the program; the table test reads it, so a
    // broken one never ships.
    return std::make_shared<const ModelTable>(parsed ? std::move(*parsed) : ModelTable{});
  }();
  return table;
}

std::expected<ModelTable, std::string> ModelTable::with_overrides(const Json& overrides) {
  if (!overrides.is_object()) return std::unexpected(std::string("the model table overrides must be an object"));
  // Works on a copy, so the shared table is untouched and an error midway discards the changes
  // made so far.
  ModelTable table = *builtin();
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    // The qualifier is needed: inside `ModelTable` a plain `parse` would find the member that
    // reads whole tables.
    auto id = registry::parse(it.key());
    if (!id) return std::unexpected(fmt::format("unknown model {}", it.key()));
    const Json& fields = it.value();
    if (!fields.is_object()) return std::unexpected(fmt::format("the override of {} must be an object", it.key()));
    ModelEntry& e = table.mutable_entry(*id);
    // Fields not named keep their built-in values. Overriding `bytes` alone leaves the old digest
    // in force, so a replacement file with other content needs both.
    if (auto b = fields.find("bytes"); b != fields.end()) {
      if (!is_count(*b)) return std::unexpected(fmt::format("`bytes` of {} must be a count", it.key()));
      e.bytes = b->get<std::uint64_t>();
    }
    if (auto s = fields.find("sha256"); s != fields.end()) {
      if (!s->is_string() || !is_digest(s->get<std::string>())) {
        return std::unexpected(fmt::format("`sha256` of {} must be 64 hexadecimal digits", it.key()));
      }
      e.sha256 = s->get<std::string>();
    }
    if (auto u = fields.find("url"); u != fields.end()) {
      if (!u->is_string()) return std::unexpected(fmt::format("`url` of {} must be a text", it.key()));
      e.url = u->get<std::string>();
    }
  }
  return table;
}

}  // namespace bfx_ai::registry
