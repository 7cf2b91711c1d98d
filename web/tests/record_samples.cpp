// Writes the records the back end writes by hand, as values its own writers
// produce: one JSON array of {"name", "type", "value"}, where "type" is the
// bridge.ts type the value must be. The booth state's tagged unions (phases,
// the camera, the Drive share) and a cut-out's status have no one field
// table, so every variant is written once here; records.test.mjs checks
// each against bridge.ts. Templates and posts cross in their own writers'
// compact text, so each preset and a post with every kind of layer (every
// key a writer may leave out given) are written too.
#include <iostream>

#include "core/booth/machine/state.hpp"
#include "core/booth/presets.hpp"
#include "core/json.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/post.hpp"

namespace {

using bfx_core::json::Json;
using namespace bfx_core::booth;
using namespace bfx_core::booth::machine;

// The value is passed by copy and moved into the array, so a caller may go on changing its state
// or post between samples. Names are not checked for duplicates: the default state and the first
// phase in main are both called "idle".
void add(Json& all, std::string name, std::string type, Json value) {
  Json one = Json::object();
  one["name"] = std::move(name);
  one["type"] = std::move(type);
  one["value"] = std::move(value);
  all.push_back(std::move(one));
}

// The state that the phase and camera samples start from. Each call builds a fresh one, so what
// one sample changes does not reach the next.
BoothState running() {
  BoothState s;
  s.running = true;
  BoothEvent event;
  event.id = 3;
  event.uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  event.name = "Wedding";
  event.date = "2026-12-19";
  event.folder = "/events/wedding";
  event.project_id = 9;
  event.last_run_at = 1'700'000'000'000;
  s.event = event;
  const auto presets = tpl::presets();
  // at() throws when there are fewer than two presets, which ends the run before any output
  // instead of reading past the end.
  s.template_ = presets.at(0);
  s.choices = {presets.at(0), presets.at(1)};
  s.capture = "webcam";
  s.session = SessionView{12, 4, {{1, "0004-1-1.jpg", false}, {2, "0004-2-2.jpg", true}}};
  // The first composite gives its optional fields and a photo name; the second has nullopt and an
  // empty list in those places, so both forms are written. The values are positional and must
  // follow the order of the struct's fields.
  s.recent = {RecentComposite{
                  11, 3, "tok3", "https://drive.example/x", "0003-c.jpg", {"0003-1-1.jpg"}, "strip-3", 2, "printed"},
              RecentComposite{10, 2, "tok2", std::nullopt, "0002-c.jpg", {}, std::nullopt, 0, "kept"}};
  s.notes = {Note::warning("The printer is stopped."), Note::info("Blink check on.")};
  s.message = Note::info("Session 0003 sent to the printer.");
  s.last_job = PrintJobView{3, "Booth", "Booth-17", 2, PrintJobState::Pending};
  s.print_alert = PrintAlert{"lp: Error - out of paper", {{10, 2}}};
  s.lan = LanView{"http://192.168.1.5:8787", "192.168.1.5", {{"wlan0", "192.168.1.5"}}, 8787};
  s.guest_open = true;
  s.run_started_at = 1'700'000'000'000;
  s.revision = 41;
  return s;
}

// A page holding one layer of each kind with every key that a writer
// leaves out while default set, over a picture background and a backdrop.
tpl::Template every_layer() {
  using namespace tpl;
  Template page = blank("every-kind", "Every kind", TemplateSize::Portrait4x6);
  page.background = ImageBackground{"/pictures/paper.png", Rect{0, 0, 1, 1}, "#fafafa"};
  // Photo 8 here and photo 7 in the slot below are the two ids that the post in main lists in
  // photo_ids.
  page.backdrop = Backdrop{PhotoRef{8}, Rect{0.1f, 0.1f, 0.8f, 0.8f}, 2.5f, 0.3f};
  const Rect box{0.1f, 0.2f, 0.3f, 0.4f};
  const Stroke stroke{"#222222", 0.5f, StrokeDash::Dotted, StrokeCap::Round, StrokeJoin::Bevel};
  const Gradient gradient{GradientKind::Radial, 45, {{"#000000", 0}, {"#ffffff", 1}}};
  const TextShadow shadow{"#00000080", 1, 0.5f, 0.5f};
  // Each value set here has to differ from its field's default: a key whose value equals the
  // default may be left out by the writer, and the sample would then no longer show it.
  PhotoAdjust adjust;
  adjust.look = "warm";
  adjust.tone.exposure = 0.5f;
  adjust.lut = bfx_core::develop::LutRef{"film", 80};
  adjust.amount = 70;
  adjust.manual.contrast = 10;
  adjust.brightness = 5;
  adjust.contrast = -5;
  adjust.saturation = 10;
  adjust.warmth = 3;
  std::vector<Element> elements;
  elements.emplace_back(PhotoSlot{box, 1, 2, PhotoMask::Heart, stroke, PhotoRef{7}, box, true, adjust});
  // One shape carries a path, a gradient and two different line ends together, so a single layer
  // shows all of these keys.
  elements.emplace_back(Shape{box, ShapeKind::Path, "#ff0000", stroke, 1,
                              ShapePath{"M0 0L1 1", box, PathFit::Stretch, true}, gradient, LineEnd::Arrow,
                              LineEnd::Bar});
  TextItem text;
  text.text = "Sale";
  text.rect = box;
  text.size_mm = 8;
  text.color = "#000000";
  text.outline = stroke;
  text.shadow = shadow;
  text.justify = true;
  text.highlight = TextHighlight{"#ffff00", 1, 0.5f};
  text.curve = 30;
  elements.emplace_back(std::move(text));
  elements.emplace_back(ImageItem{box, "/pictures/logo.png", ImageFit::Cover, 1, box, PhotoMask::Star});
  elements.emplace_back(LogoItem{box, "/pictures/logo.png"});
  elements.emplace_back(FrameItem{"/pictures/frame.png"});
  // Drops whatever layers blank() made, so the page holds just the six elements above, in the
  // order they were added.
  page.layers.clear();
  for (auto& element : elements) {
    // The reference is good only until the next emplace_back, which may move the layers, so it is
    // not kept past this turn of the loop.
    Layer& layer = page.layers.emplace_back();
    // The size is read after the new layer is in, so ids run from "l1" for the photo slot to "l6"
    // for the frame.
    layer.id = "l" + std::to_string(page.layers.size());
    layer.name = "Layer";
    layer.rotation = 5;
    layer.group = "g";
    layer.effects = Effects{shadow, stroke};
    layer.element = std::move(element);
  }
  return page;
}

// Takes the template through its compact text and parses that again, so the sample holds just the
// keys that form writes. value() relies on the text being valid JSON.
Json compact(const tpl::Template& t) { return bfx_core::json::parse(t.to_text(tpl::Form::Compact)).value(); }

}  // namespace

int main() {
  Json all = Json::array();
  // A state with nothing set shows what the writer puts out for the defaults, as a counterpart to
  // the filled one from running().
  add(all, "idle", "BoothState", BoothState{}.to_json());
  add(all, "running", "BoothState", running().to_json());

  // A phase with optional fields appears more than once: "thanks" with no token or share and then
  // with each of three share states, "problem" with its last field empty and then given. The
  // number in "capture" is 2^64 - 1, the largest a 64-bit unsigned integer holds and beyond the
  // 2^53 up to which JavaScript numbers are exact. A new phase or share state needs a row here to
  // be checked.
  const std::pair<const char*, Phase> phases[] = {
      {"idle", Phase{Phase::Idle{}}},
      {"countdown", Phase{Phase::Countdown{1, 3, 3}}},
      {"capture", Phase{Phase::Capture{2, 3, 18'446'744'073'709'551'615ull}}},
      {"shot", Phase{Phase::Shot{2, 3, "0004-2-2.jpg"}}},
      {"processing", Phase{Phase::Processing{}}},
      {"review", Phase{Phase::Review{"0004-c4.jpg", {2, 3}, 1, 1'700'000'060'000}}},
      {"output", Phase{Phase::Output{true}}},
      {"thanks without a download", Phase{Phase::Thanks{false, std::nullopt, std::nullopt}}},
      {"thanks uploading", Phase{Phase::Thanks{true, "tok", GuestDrive{GuestDrive::Uploading{40}}}}},
      {"thanks shared", Phase{Phase::Thanks{true, "tok", GuestDrive{GuestDrive::Ready{"https://drive.example/f"}}}}},
      {"thanks share failed", Phase{Phase::Thanks{false, "tok", GuestDrive{GuestDrive::Failed{"No network."}}}}},
      {"problem", Phase{Phase::Problem{"The camera is gone.", true, false, std::nullopt}}},
      {"printer refused", Phase{Phase::Problem{"lp: Error - out of paper", true, true, "tok"}}},
  };
  for (const auto& [name, phase] : phases) {
    BoothState s = running();
    s.phase = phase;
    add(all, name, "BoothState", s.to_json());
  }
  const std::pair<const char*, camera::CameraStatus> cameras[] = {
      {"camera connecting", camera::CameraStatus::connecting()},
      {"camera ready", camera::CameraStatus::ready("Simulated camera")},
      {"camera missing", camera::CameraStatus::missing("No camera is connected.")},
  };
  for (const auto& [name, status] : cameras) {
    BoothState s = running();
    s.capture = "camera";
    s.camera = status;
    // Relies on running() having set last_job, as an empty optional must not be reached into. The
    // job is Pending in the other samples and Done in these, so two of its states are written.
    s.last_job->state = PrintJobState::Done;
    add(all, name, "BoothState", s.to_json());
  }
  add(all, "a session's photo", "ShotView", ShotView{3, "0004-3-3.jpg", true}.to_json());
  // A cut-out's status carries only its state's own keys.
  using bfx_core::posts::cutout::CutoutStatus;
  // The unavailable status is built from a message alone, while the other four also take the
  // number 4, so a reader cannot count on that key in every variant.
  const std::pair<const char*, CutoutStatus> cutouts[] = {
      {"cut-out ready", CutoutStatus::ready(4, "r4.seg_m2")},
      {"cut-out pending", CutoutStatus::pending(4)},
      {"cut-out without a subject", CutoutStatus::no_subject(4)},
      {"cut-out unavailable", CutoutStatus::unavailable("Removing backgrounds is not available on this system.")},
      {"cut-out failed", CutoutStatus::failed(4, "The picture could not be read.")},
  };
  for (const auto& [name, status] : cutouts) add(all, name, "CutoutStatus", status.to_json());
  // The preset's id goes into the name so that a failing check can be traced to one preset;
  // presets added later are picked up without a change here.
  for (const auto& preset : tpl::presets()) add(all, "preset " + preset.id, "Template", compact(preset));
  // The blank page is the sparse counterpart of every_layer(): between them a key is seen both
  // left out and given.
  add(all, "a blank template", "Template", compact(tpl::blank("blank", "Blank", tpl::TemplateSize::Strip2x6)));
  add(all, "every kind of layer", "Template", compact(every_layer()));
  namespace posts = bfx_core::posts;
  posts::Post post;
  post.id = 4;
  post.uuid = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
  post.project_id = 9;
  post.name = "Spring sale";
  post.format = {"ig-portrait", 1080, 1350};
  post.pages = {every_layer(), tpl::blank("plain", "Plain", tpl::TemplateSize::Portrait5x7)};
  // Two layouts for the two pages above: the first is an object, the second null, so both forms
  // are written.
  post.layouts = {Json{{"key", "grid-2"}, {"gap", 4}}, nullptr};
  post.photo_ids = {7, 8};
  post.feed_order = 2;
  post.created_at = 1'700'000'000'000;
  post.updated_at = 1'700'000'060'000;
  const std::pair<const char*, posts::PostKind> kinds[] = {{"a carousel", posts::PostKind::pages()},
                                                           {"a panorama", posts::PostKind::panorama(3)},
                                                           {"a puzzle", posts::PostKind::puzzle(3, 2)}};
  // One post is used for all three samples and only its kind is replaced, so they differ in
  // nothing else.
  for (const auto& [name, kind] : kinds) {
    post.kind = kind;
    add(all, std::string("post: ") + name, "PostDoc", post.to_json());
  }
  std::cout << bfx_core::json::dump(all) << '\n';
  // A failed write gives exit status 1, so a caller need not mistake cut-off output for the full
  // array. Standard output carries the JSON alone; anything else printed there would break it.
  return std::cout.good() ? 0 : 1;
}
