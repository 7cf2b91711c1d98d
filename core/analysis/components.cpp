#include "core/analysis/components.hpp"

#include <fmt/format.h>

#include "core/i18n.hpp"

namespace bfx_core::analysis::scoring {

using json::Json;

namespace {

bool has_field(Unavailable::Code code) {
  return code == Unavailable::Code::ModelMissing || code == Unavailable::Code::ModelCorrupt ||
         code == Unavailable::Code::Failed;
}
std::string_view field_key(Unavailable::Code code) { return code == Unavailable::Code::Failed ? "detail" : "model"; }

std::optional<std::string> decode_component(const Json& v, Component& out) {
  auto c = component_from_json(v);
  if (!c) return c.error();
  out = *c;
  return std::nullopt;
}

std::optional<std::string> decode_status(const Json& v, ComponentStatus& out) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
      if (s == kStatusWords[i]) {
        out = static_cast<ComponentStatus>(i);
        return std::nullopt;
      }
    }
  }
  return json::unknown_variant(v, kStatusWords);
}

}  // namespace

std::string Unavailable::text() const {
  using i18n::tr;
  switch (code_) {
    case Code::AiOff: return tr("AI analysis is turned off in Settings", "Analisis AI dinonaktifkan di Pengaturan");
    case Code::AiNotInBuild:
      return tr("AI analysis is not available in this build", "Analisis AI tidak tersedia di versi ini");
    case Code::AiNotAvailable: return tr("AI analysis is not available", "Analisis AI tidak tersedia");
    case Code::NoModels:
      return tr("No AI models are installed (Settings \u203a AI)", "Belum ada model AI yang terpasang (Pengaturan \u203a AI)");
    case Code::RuntimeMissing:
      return tr("ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.",
                "Pustaka ONNX Runtime tidak ditemukan. Pasang pustaka tersebut (lihat Pengaturan \u203a AI) atau "
                "tunjukkan lokasinya ke Movra.");
    case Code::ModelMissing:
      return tr(fmt::format("Model not installed: {}", field_), fmt::format("Model belum terpasang: {}", field_));
    case Code::ModelCorrupt:
      return tr(fmt::format("{} does not match its expected checksum", field_),
                fmt::format("{} tidak cocok dengan checksum yang diharapkan", field_));
    case Code::EyeModelMissing: return tr("Eye model not installed", "Model mata belum terpasang");
    case Code::Failed: return tr(field_, fmt::format("Analisis AI gagal: {}", field_));
  }
  return field_;
}

std::optional<Unavailable> Unavailable::from_legacy(std::string_view text) {
  static constexpr std::pair<std::string_view, Code> exact[] = {
      {"Eye model not installed", Code::EyeModelMissing},
      {"AI analysis is turned off", Code::AiOff},
      {"AI analysis is turned off in Settings", Code::AiOff},
      {"AI analysis is not available", Code::AiNotAvailable},
      {"AI analysis is not available in this build", Code::AiNotInBuild},
      {"No AI models are installed (Settings \u203a AI)", Code::NoModels},
      {"ONNX Runtime library not found. Install it (see Settings \u203a AI) or point BrimcottFramesift at it.",
       Code::RuntimeMissing},
  };
  for (const auto& [t, code] : exact) {
    if (text == t) return Unavailable(code);
  }
  if (text.size() <= 20) return std::nullopt;
  constexpr std::string_view missing = "model not installed: ";
  if (text.starts_with(missing)) return Unavailable(Code::ModelMissing, std::string(text.substr(missing.size())));
  constexpr std::string_view head = "verification failed: ";
  constexpr std::string_view tail = " does not match its expected checksum";
  if (text.size() >= 58 && text.starts_with(head) && text.ends_with(tail)) {
    return Unavailable(Code::ModelCorrupt, std::string(text.substr(head.size(), text.size() - head.size() - tail.size())));
  }
  return std::nullopt;
}

Json Unavailable::to_json() const {
  Json j = Json::object();
  j["code"] = std::string(kCodes[static_cast<std::size_t>(code_)]);
  if (has_field(code_)) j[std::string(field_key(code_))] = field_;
  return j;
}

std::expected<Unavailable, std::string> Unavailable::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json::describe(value) + ", expected internally tagged enum");
  auto it = value.find("code");
  if (it == value.end()) return std::unexpected("missing field `code`");
  std::optional<Code> code;
  if (it->is_string()) {
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
      if (it->get_ref<const std::string&>() == kCodes[i]) code = static_cast<Code>(i);
    }
  }
  if (!code) return std::unexpected(json::unknown_variant(*it, kCodes));
  if (!has_field(*code)) return Unavailable(*code);
  const std::string key(field_key(*code));
  auto f = value.find(key);
  if (f == value.end()) return std::unexpected("missing field `" + key + "`");
  auto text = json::as_string(*f);
  if (!text) return std::unexpected(text.error());
  return Unavailable(*code, std::move(*text));
}

Json ComponentResult::to_json(FloatForm form) const {
  Json j = Json::object();
  j["component"] = std::string(component_name(component));
  j["status"] = std::string(kStatusWords[static_cast<std::size_t>(status)]);
  j["score"] = write_opt_f32(score, form);
  j["summary"] = summary;
  j["details"] = details;
  if (reason) j["reason"] = reason->to_json();
  return j;
}

std::expected<ComponentResult, std::string> ComponentResult::from_json(const Json& value) {
  ComponentResult r;
  json::RecordReader reader(value, "ComponentResult");
  reader.custom("component", true, [&](const Json& v) { return decode_component(v, r.component); })
      .custom("status", true, [&](const Json& v) { return decode_status(v, r.status); })
      .field("score", r.score)
      .required("summary", r.summary)
      .required("details", r.details)
      .field("reason", r.reason);
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  return r;
}

}  // namespace bfx_core::analysis::scoring
