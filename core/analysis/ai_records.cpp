/*
 * Words AI errors in English or Indonesian and carries the face and aesthetic records to and from
 * JSON. An error keeps only its kind and its texts; `message` builds the sentence on demand by
 * filling the pattern chosen by the kind, so one error can be shown in either language. Records
 * are read through their `json_table()`, and failures come back as strings. The list functions at
 * the end store whole sets of faces as one text.
 */
#include "core/analysis/ai_records.hpp"

#include "core/i18n.hpp"

namespace bfx_core::analysis::ai {

using json::Json;

namespace {

// The "{}" carry no numbers and the same fields fill either pattern, so a translation must keep
// the placeholders in the English order.
struct Texts {
  std::string_view english;
  std::string_view indonesian;
};

// Indexed by the numeric value of `AiError::Kind`, so the entries must stand in the enum's order:
// ModelMissing is 3 and takes the fourth. A kind inserted in the enum alone shifts the texts of
// the kinds after it, and one entry too few still compiles, leaving the last one empty.
constexpr std::array<Texts, 14> kErrorTexts = {{
    {"ONNX Runtime library not found. Install ONNX Runtime, then choose its library file with the Locate button.",
     "Pustaka ONNX Runtime tidak ditemukan. Pasang ONNX Runtime, lalu pilih berkas pustakanya dengan tombol Pilih "
     "lokasi."},
    {"could not load ONNX Runtime from {}: {}", "ONNX Runtime tidak dapat dimuat dari {}: {}"},
    {"no AI models are installed", "Belum ada model AI yang terpasang"},
    {"model not installed: {}", "Model belum terpasang: {}"},
    {"verification failed: {} does not match its expected checksum",
     "Verifikasi gagal: {} tidak cocok dengan checksum yang diharapkan"},
    {"verification failed: {} is not the expected {} file (SHA-256 {}\u2026, expected {}\u2026)",
     "Verifikasi gagal: {} bukan berkas {} yang diharapkan (SHA-256 {}\u2026, seharusnya {}\u2026)"},
    {"verification failed: downloaded {} failed verification",
     "Verifikasi gagal: hasil unduhan {} tidak lolos verifikasi"},
    {"inference failed: {}", "Inferensi gagal: {}"},
    {"download failed: {}", "Unduhan gagal: {}"},
    {"could not connect to {}. Check the internet connection and try again, or download the file on another computer "
     "and add it with the Import button. ({})",
     "Tidak dapat terhubung ke {}. Periksa koneksi internet lalu coba lagi, atau unduh berkasnya di komputer lain dan "
     "tambahkan dengan tombol Impor. ({})"},
    {"i/o error: {}", "Kesalahan I/O: {}"},
    {"cancelled", "Dibatalkan"},
    {"verification failed: {} is {} bytes, the {} file is {} bytes",
     "Verifikasi gagal: {} berukuran {} byte, berkas {} berukuran {} byte"},
    {"the aesthetic data is not included in this build", "data estetika tidak disertakan di versi ini"},
}};

// The sentence added for a known other version of a model: its file name, then the needed one.
constexpr Texts kKnownVersion = {
    ". It is {}, the fixed-shape version of the model; the dynamic-shape {} is needed",
    ". Berkas itu {}, versi model dengan bentuk tetap; yang diperlukan adalah {} dengan bentuk dinamis"};

// "232,589" in English, "232.589" in Indonesian.
std::string grouped(std::string_view digits, char separator) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before a digit when the digits left, this one included, are a multiple of
    // three. "1234567" gets one at i = 1 (6 left) and i = 4 (3 left); `i > 0` keeps "232589" from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
  return out;
}

// Puts the fields, in order, in place of the "{}" placeholders.
std::string fill(std::string_view pattern, const std::vector<std::string>& fields) {
  std::string out;
  std::size_t next = 0;
  while (true) {
    const std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) break;
    out.append(pattern.substr(0, at));
    // A placeholder without a field is dropped, and surplus fields are ignored. The search
    // continues in the pattern, never in `out`, so a path that itself contains "{}" is shown as it
    // is.
    if (next < fields.size()) out.append(fields[next++]);
    pattern.remove_prefix(at + 2);
  }
  out.append(pattern);
  return out;
}

std::string prefix12(std::string_view digest) {
  // Digests are ASCII hexadecimal; a shorter one is kept whole.
  return std::string(digest.substr(0, 12));
}

}  // namespace

AiError AiError::wrong_file(std::string path, std::string title, std::string_view digest, std::string_view expected) {
  return AiError(Kind::WrongFile, {std::move(path), std::move(title), prefix12(digest), prefix12(expected)});
}

const std::string& AiError::model_title() const {
  // A reference is returned, so the empty case needs a string that outlives the call; a title from
  // `fields_` lives only as long as this error. WrongFile and WrongSize carry a title too, but
  // give the empty string here.
  static const std::string empty;
  switch (kind_) {
    case Kind::ModelMissing:
    case Kind::ModelCorrupt:
    case Kind::DownloadVerify:
      return fields_.empty() ? empty : fields_[0];
    default:
      return empty;
  }
}

AiError AiError::wrong_size(std::string path, std::uint64_t size, std::string title, std::uint64_t expected,
                            std::optional<std::pair<std::string, std::string>> known_as) {
  // Sizes stay bare digits because the separator depends on the language, known only in `message`.
  // That function recognises the `known_as` case by the count alone: six fields instead of four.
  std::vector<std::string> fields{std::move(path), std::to_string(size), std::move(title), std::to_string(expected)};
  if (known_as) {
    fields.push_back(std::move(known_as->first));
    fields.push_back(std::move(known_as->second));
  }
  return AiError(Kind::WrongSize, std::move(fields));
}

std::string AiError::display() const { return message(false); }

std::string AiError::message(bool indonesian) const {
  const Texts& texts = kErrorTexts[static_cast<std::size_t>(kind_)];
  const std::string_view pattern = indonesian ? texts.indonesian : texts.english;
  // The count check keeps the indexing below in range, for instance for an error whose fields were
  // moved away.
  if (kind_ != Kind::WrongSize || fields_.size() < 4) return fill(pattern, fields_);
  const char separator = indonesian ? '.' : ',';
  std::string out =
      fill(pattern, {fields_[0], grouped(fields_[1], separator), fields_[2], grouped(fields_[3], separator)});
  if (fields_.size() >= 6) {
    out += fill(indonesian ? kKnownVersion.indonesian : kKnownVersion.english, {fields_[4], fields_[5]});
  }
  return out;
}

std::string AiError::user_message() const { return message(i18n::effective() == i18n::Lang::Indonesian); }

Json FaceBox::write(const std::array<float, 4>& box) {
  Json list = Json::array();
  for (float v : box) list.push_back(json::f32(v));
  return list;
}

std::optional<std::string> FaceBox::read(const Json& v, std::array<float, 4>& out) {
  if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected an array of length 4";
  if (v.size() != 4) return "invalid length " + std::to_string(v.size()) + ", expected an array of length 4";
  // Numbers go straight into `out`, so an error at the third leaves the first two already
  // replaced; use the array only when no error is returned.
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto e = json::decode(v[i], out[i])) return e;
  }
  return std::nullopt;
}

Json FaceLandmarks::write(const std::array<std::pair<float, float>, 5>& points) {
  Json list = Json::array();
  // `write` receives no form, so the points take the text form even inside a record written in the
  // value form.
  for (const auto& p : points) list.push_back(pair_json(p, JsonForm::Text));
  return list;
}

std::optional<std::string> FaceLandmarks::read(const Json& v, std::array<std::pair<float, float>, 5>& out) {
  if (!v.is_array()) return "invalid type: " + json::describe(v) + ", expected an array of length 5";
  if (v.size() != 5) return "invalid length " + std::to_string(v.size()) + ", expected an array of length 5";
  for (std::size_t i = 0; i < 5; ++i) {
    if (auto e = decode_pair(v[i], out[i])) return e;
  }
  return std::nullopt;
}

Json EyeObservation::to_json(JsonForm form) const { return write_in(*this, form, true); }

std::expected<EyeObservation, std::string> EyeObservation::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json ExpressionObservation::to_json(JsonForm form) const { return write_in(*this, form, true); }

std::expected<ExpressionObservation, std::string> ExpressionObservation::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

void FaceObservation::write_fields(Json& j, JsonForm form) const {
  Json fields = to_json(form);
  // Keys already in `j` under the same names are replaced; its other keys stay.
  for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = std::move(*it);
}

Json FaceObservation::to_json(JsonForm form) const { return write_in(*this, form, true); }

void FaceObservation::read_fields(json::RecordReader& r, FaceObservation& f) {
  // These six keys are listed in `json_table()` as well, and a change to one list must be made in
  // the other, or a face read beside further keys would follow different rules from one read
  // alone.
  r.custom("bbox", true, [&](const Json& v) { return FaceBox::read(v, f.bbox); })
      .custom("landmarks", true, [&](const Json& v) { return FaceLandmarks::read(v, f.landmarks); })
      .required("score", f.score)
      .field("eyes", f.eyes)
      .field("quality", f.quality)
      .field("expression", f.expression);
}

std::expected<FaceObservation, std::string> FaceObservation::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json PromptScore::to_json(JsonForm form) const { return write_in(*this, form, true); }

std::expected<PromptScore, std::string> PromptScore::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json AestheticResult::to_json(JsonForm form) const { return write_in(*this, form, true); }

std::expected<AestheticResult, std::string> AestheticResult::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

std::string faces_to_text(const std::vector<FaceObservation>& faces) {
  // Starting from an explicit array makes an empty list come out as "[]" rather than null.
  Json list = Json::array();
  for (const auto& f : faces) list.push_back(f.to_json(JsonForm::Text));
  return json::dump(list);
}

std::expected<std::vector<FaceObservation>, std::string> faces_from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<FaceObservation> faces;
  // One unreadable face rejects the whole list; the faces decoded before it are discarded.
  if (auto e = json::decode(*parsed, faces)) return std::unexpected(*e);
  return faces;
}

}  // namespace bfx_core::analysis::ai
