/*
 * Expresses why an AI component has no measurement, and converts that reason between its forms. A
 * reason is a code plus, for three of the codes, one string: a model title or a failure detail. It
 * can come from an AI error, from a sentence in an older stored result or from JSON, and it is
 * turned into words only on request, in the language of the calling thread. Keeping the code and
 * not the sentence is what lets a stored reason change language later.
 */
#include "core/analysis/components.hpp"

#include "core/i18n.hpp"

namespace bfx_core::analysis::scoring {

using json::Json;

namespace {

// Replaces only the first "{}", and leaves a pattern without one unchanged. The inserted text is
// not searched again, so a title that contains "{}" stays as it is.
std::string with_field(std::string_view pattern, const std::string& field) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, field);
  return out;
}

}  // namespace

std::string Unavailable::text() const {
  // There is no default case, so compilers that check enum switches can point out a new code
  // without text.
  switch (code_) {
    case Code::AiOff:
      return i18n::tr("AI analysis is turned off in Settings", "Analisis AI dinonaktifkan di Pengaturan");
    case Code::AiNotInBuild:
      return i18n::tr("AI analysis is not available in this build", "Analisis AI tidak tersedia di versi ini");
    case Code::AiNotAvailable:
      return i18n::tr("AI analysis is not available", "Analisis AI tidak tersedia");
    case Code::NoModels:
      return i18n::tr("No AI models are installed (Settings \u203a AI)",
                      "Belum ada model AI yang terpasang (Pengaturan \u203a AI)");
    case Code::RuntimeMissing:
      return i18n::tr("ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.",
                      "Pustaka ONNX Runtime tidak ditemukan. Pasang pustaka tersebut (lihat Pengaturan \u203a AI) atau "
                      "tunjukkan lokasinya ke Movra.");
    case Code::ModelMissing:
      return i18n::tr(with_field("Model not installed: {}", field_), with_field("Model belum terpasang: {}", field_));
    case Code::ModelCorrupt:
      return i18n::tr(with_field("{} does not match its expected checksum", field_),
                      with_field("{} tidak cocok dengan checksum yang diharapkan", field_));
    case Code::EyeModelMissing:
      return i18n::tr("Eye model not installed", "Model mata belum terpasang");
    case Code::Failed:
      // The English text is the detail alone, while the Indonesian one puts an introduction before
      // it.
      return i18n::tr(field_, with_field("Analisis AI gagal: {}", field_));
    case Code::AestheticDataMissing:
      return i18n::tr("The aesthetic scoring data is not included in this build",
                      "Data penilaian estetika tidak disertakan di versi ini");
  }
  // Reached only if the code holds a value outside the enum.
  return field_;
}

Unavailable Unavailable::from_ai_error(const ai::AiError& error) {
  using Kind = ai::AiError::Kind;
  // The two model errors keep the model's title. Kinds without a case of their own become a
  // failure carrying the error's display text, so a new kind still gives a usable reason.
  switch (error.kind()) {
    case Kind::RuntimeMissing:
      return Unavailable(Code::RuntimeMissing);
    case Kind::NoModels:
      return Unavailable(Code::NoModels);
    case Kind::ModelMissing:
      return model_missing(error.model_title());
    case Kind::ModelCorrupt:
      return model_corrupt(error.model_title());
    case Kind::AestheticDataMissing:
      return Unavailable(Code::AestheticDataMissing);
    default:
      return failed(error.display());
  }
}

// Whole sentences are compared first, then the two forms that embed a model name. No result means
// that the text is not a known reason.
std::optional<Unavailable> Unavailable::from_legacy(std::string_view text) {
  struct Exact {
    std::string_view text;
    Code code;
  };
  // These are matched against stored data byte for byte, so they must stay as they are even when
  // the wording shown to users changes. Two wordings may lead to the same code.
  static constexpr Exact kExact[] = {
      {"Eye model not installed", Code::EyeModelMissing},
      {"AI analysis is turned off", Code::AiOff},
      {"AI analysis is turned off in Settings", Code::AiOff},
      {"AI analysis is not available", Code::AiNotAvailable},
      {"AI analysis is not available in this build", Code::AiNotInBuild},
      {"No AI models are installed (Settings \u203a AI)", Code::NoModels},
      // The wording of older builds, kept so their stored results are still recognised.
      {"ONNX Runtime library not found. Install it (see Settings \u203a AI) or point BrimcottFramesift at it.",
       Code::RuntimeMissing},
  };
  for (const auto& e : kExact) {
    if (text == e.text) return Unavailable(e.code);
  }
  // Both prefixes below are 21 bytes long, so a text of 20 or fewer cannot match either of them.
  if (text.size() <= 20) return std::nullopt;
  constexpr std::string_view missing = "model not installed: ";
  if (text.starts_with(missing)) return model_missing(std::string(text.substr(missing.size())));
  constexpr std::string_view verify = "verification failed: ";
  constexpr std::string_view mismatch = " does not match its expected checksum";
  // The length check keeps prefix and suffix from sharing characters. In "verification failed:
  // does not match its expected checksum" both would match through one common space, and the
  // length computed below would wrap around to a huge value.
  if (text.size() >= verify.size() + mismatch.size() && text.starts_with(verify) && text.ends_with(mismatch)) {
    // What lies between the prefix and the suffix is the model name.
    return model_corrupt(std::string(text.substr(verify.size(), text.size() - verify.size() - mismatch.size())));
  }
  return std::nullopt;
}

Json Unavailable::to_json() const {
  // Both optional keys start absent, and at most one is filled, according to the code. The table
  // omits those left absent, so a plain reason is written as its code alone.
  UnavailableKeys keys{code_, std::nullopt, std::nullopt};
  if (code_ == Code::ModelMissing || code_ == Code::ModelCorrupt) keys.model = field_;
  if (code_ == Code::Failed) keys.detail = field_;
  return json::encode(keys);
}

std::expected<Unavailable, std::string> Unavailable::from_json(const Json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type: " + json::describe(value) + ", expected internally tagged enum Unavailable");
  // The code is read before anything else because it decides which further key is required.
  auto tag = value.find("code");
  if (tag == value.end()) return std::unexpected(std::string("missing field `code`"));
  auto code = enum_from_json<Code>(*tag, kCodes);
  if (!code) return std::unexpected(code.error());
  Unavailable out(*code);
  // Stays null for codes that carry no string; for them the object's other keys are not examined.
  const char* key = nullptr;
  if (*code == Code::ModelMissing || *code == Code::ModelCorrupt) key = "model";
  if (*code == Code::Failed) key = "detail";
  if (key) {
    json::RecordReader r(value, "Unavailable", json::RecordReader::Form::ObjectOnly);
    // A problem with this key is not reported here but by finish, so its result must be checked
    // before the reason is returned.
    r.required(key, out.field_);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  }
  return out;
}

Json ComponentResult::to_json(JsonForm form) const { return write_in(*this, form, form == JsonForm::Value); }

std::expected<ComponentResult, std::string> ComponentResult::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

}  // namespace bfx_core::analysis::scoring
