// Post pages painted through the compositor: the preview and the full-size
// page, with what they share (the page check, the backdrop layer, the canvas
// size, the workers).
#include "core/posts/page/page.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "core/booth/compose/numbers.hpp"
#include "core/develop/parallel.hpp"
#include "core/i18n.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/resize.hpp"
#include "core/log.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/looks/looks.hpp"
#include "core/util/thread.hpp"

namespace bfx_core::posts::page {

namespace {

namespace compose = booth::compose;
namespace tpl = booth::tpl;
using compose::num::round_half;
using i18n::tr;

constexpr std::string_view kPageLog = "bfx_core::posts::page";
// Counts the calling thread too, so on_threads starts at most three threads of its own.
constexpr std::size_t kMostWorkers = 4;

// `work(i)` for i in [0, n) over at most `workers` (1-4), the caller one
// of them; each takes the next index from one counter. A throw in one item
// leaves that item without a result; the results land by index, so the
// outcome never depends on which worker did what.
template <class R, class Work>
std::vector<std::optional<R>> on_threads(std::string_view prefix, std::size_t workers, std::size_t n,
                                         const Work& work) {
  std::vector<std::optional<R>> out(n);
  if (n == 0) return out;
  std::atomic<std::size_t> next{0};
  using Pairs = std::vector<std::pair<std::size_t, R>>;
  auto run = [&]() {
    Pairs mine;
    for (;;) {
      // The atomic step hands each index to one worker, so no item is made twice.
      const std::size_t i = next.fetch_add(1);
      if (i >= n) break;
      try {
        // An empty result from `work` leaves the slot empty just as a throw does, but without a
        // log line.
        if (std::optional<R> r = work(i)) mine.emplace_back(i, std::move(*r));
      } catch (...) {
        log::warn(kPageLog, "a post photo could not be made", {{"item", i}});
      }
    }
    return mine;
  };
  // With 8 workers asked for and 3 items, the clamp gives 4, the item count cuts it to 3, and 2
  // threads start beside the caller. The early return for n == 0 matters here, since otherwise the
  // subtraction would wrap round.
  const std::size_t extra = std::min(std::clamp<std::size_t>(workers, 1, kMostWorkers), n) - 1;
  // Sized before any thread starts, so each thread fills its own element without a lock and the
  // vector does not move under it.
  std::vector<Pairs> theirs(extra);
  std::vector<std::thread> threads;
  threads.reserve(extra);
  for (std::size_t k = 0; k < extra; ++k) {
    // A thread that cannot start costs speed but no items: its list stays empty and the remaining
    // workers draw its share from the counter.
    try {
      threads.emplace_back([&, k, name = fmt::format("{}-{}", prefix, k + 1)] {
        util::set_thread_name(name);
        theirs[k] = run();
      });
    } catch (const std::system_error& e) {
      log::warn(kPageLog, "could not start a post photo worker", {{"error", e.what()}});
    }
  }
  Pairs own = run();
  // The threads hold references to locals of this call and write into `theirs`, so all of them
  // must be joined before the lists are read or the function returns.
  for (std::thread& t : threads) t.join();
  for (auto& [i, r] : own) out[i] = std::move(r);
  for (Pairs& pairs : theirs) {
    for (auto& [i, r] : pairs) out[i] = std::move(r);
  }
  return out;
}

std::uint32_t canvas_side(float mm, std::uint32_t dpi) { return tpl::pixel_side(mm, dpi); }

bool shown_photo_place(const tpl::Layer& layer) {
  const auto* slot = std::get_if<tpl::PhotoSlot>(&layer.element);
  return slot && slot->photo && !layer.hidden && layer.opacity > 0;
}

// A photo used by two layers is listed twice here; facts_of turns the list into a map with one
// entry per id.
std::vector<std::int64_t> shown_photo_ids(const Template& page) {
  std::vector<std::int64_t> ids;
  for (const tpl::Layer& layer : page.layers) {
    if (shown_photo_place(layer)) ids.push_back(std::get<tpl::PhotoSlot>(layer.element).photo->id);
  }
  return ids;
}

Result<std::map<std::int64_t, facts::PhotoInfo>> facts_of(const Source& source, const Template& page) {
  const std::vector<std::int64_t> ids = shown_photo_ids(page);
  // A page without shown photos needs no database read.
  if (ids.empty()) return std::map<std::int64_t, facts::PhotoInfo>{};
  return source.db.read([&](db::Connection& c) { return facts::infos_by_id(c, source.project_id, ids); });
}

// Ties the look to its key: an adjustment with an empty key counts as no look. Pictures are shared
// by photo id and key, so the two have to agree.
std::optional<tpl::PhotoAdjust> look_of(const tpl::PhotoSlot& slot, const std::string& key) {
  if (slot.adjust && !key.empty()) return slot.adjust;
  return std::nullopt;
}

std::shared_ptr<const compose::RgbaPicture> rgba_of(cutout::Rgba edge) {
  return std::make_shared<const compose::RgbaPicture>(
      compose::RgbaPicture{edge.width, edge.height, std::move(edge.pixels)});
}

compose::Photo plain_photo(RgbPicture picture) {
  compose::Photo photo;
  photo.pixels = std::make_shared<const RgbPicture>(std::move(picture));
  return photo;
}

// The backdrop's window becomes its layer's crop, so the softened picture
// fills the canvas 1:1.
bool crop_to_window(compose::Compositor& compositor, std::size_t index) {
  // The window is read first because set_crop changes the layer it comes from. A missing window,
  // an index past the layers or a layer that is no photo slot gives false and leaves the
  // compositor as it was.
  auto window = compositor.window(index);
  if (!window || index >= compositor.template_().layers.size() ||
      !std::holds_alternative<tpl::PhotoSlot>(compositor.template_().layers[index].element)) {
    return false;
  }
  compositor.set_crop(index, tpl::Rect{window->x, window->y, window->w, window->h});
  return true;
}

// ---- the preview ----

struct Wanted {
  // Together with the photo's id this names one picture; places that agree on both share it.
  std::string key;
  // Points into the map from facts_of, which therefore has to outlive the list.
  const facts::PhotoInfo* photo = nullptr;
  std::optional<tpl::PhotoAdjust> look;
  // The longest side in pixels, the largest that a sharing place needs.
  std::uint32_t edge = 1;
  // True as soon as one of the sharing places wants a cutout.
  bool cutout = false;
};

// Finds how long the photo's longer side must be to cover its placement. A 3000 by 2000 photo
// without a crop has a = 1.5; in a 300 by 400 placement the two candidate heights are 400 and 200,
// so m is 400, the width is 600 and the answer is 600.
std::uint32_t needed_edge(const compose::Compositor& compositor, std::size_t index, const tpl::PhotoSlot& slot,
                          const facts::PhotoInfo& photo) {
  if (index >= compositor.prepared().size() || index >= compositor.template_().layers.size() ||
      !std::holds_alternative<tpl::PhotoSlot>(compositor.template_().layers[index].element)) {
    return 1;
  }
  const double w = photo.facts.width, h = photo.facts.height;
  // Unknown dimensions are taken as a square, which avoids dividing by zero.
  const double a = (w != 0 && h != 0) ? std::max(w / h, 0.000001) : 1.0;
  const double cw = slot.crop ? slot.crop->w : 1.0, ch = slot.crop ? slot.crop->h : 1.0;
  const auto& placement = compositor.prepared()[index].placement;
  const double bw = placement.w, bh = placement.h;
  const double second = cw * bw / a;
  const double m = std::isnan(second) ? ch * bh : std::max(ch * bh, second);
  const double l = std::max(m, a * m);
  // The small allowance keeps rounding noise from adding a pixel: 600.0004 still gives 600, not
  // 601.
  const double e = std::ceil(l - 0.001 - std::fabs(l) * 0.000001);
  // The negated test also catches NaN, and the cap comes before the cast because converting a
  // double that does not fit is undefined.
  if (!(e >= 1)) return 1;
  return e > 2048 ? 2048u : static_cast<std::uint32_t>(e);
}

using MaskPair =
    std::pair<std::shared_ptr<const std::vector<std::uint8_t>>, std::shared_ptr<const compose::RgbaPicture>>;

// Fits the cutout to the size of the preview picture, so it needs that picture to exist already.
// Without a result the photo keeps no cutout, and the lookup in preview then shows a back place
// whole and a front place not at all.
std::optional<MaskPair> preview_mask(const Source& source, const Wanted& wanted, const RgbPicture& picture) {
  auto cut = cutout::mask(source.context.cutouts, source.db, source.luts, source.cache_root, source.project_uuid,
                          wanted.photo->id, wanted.photo->facts.thumb_rev, false);
  // A failed call and an empty answer are treated alike; the preview reports neither.
  if (!cut || !*cut) return std::nullopt;
  const cutout::Cut& made = **cut;
  const std::uint32_t pw = picture.width, ph = picture.height;
  std::shared_ptr<const compose::RgbaPicture> edge;
  if (made.edge) {
    cutout::Rgba e = made.edge->width == pw && made.edge->height == ph
                         ? *made.edge
                         : cutout::resize_edge(*made.edge, std::nullopt, pw, ph);
    // The picture was requested with this look, so the edge colours need it too, or the rim of the
    // subject would keep the unadjusted colours.
    if (wanted.look) cutout::look_edge(e, *wanted.look, source.luts);
    edge = rgba_of(std::move(e));
  }
  // The mask must have one value per picture pixel, hence the resize whenever either side differs.
  cutout::Mask grey = made.mask.width == pw && made.mask.height == ph
                          ? made.mask
                          : cutout::resize_gray(made.mask, std::nullopt, pw, ph, imaging::resize::Filter::Lanczos3);
  return MaskPair{std::make_shared<const std::vector<std::uint8_t>>(std::move(grey.pixels)), std::move(edge)};
}

// ---- the export ----

struct Job {
  // Indexes of the layers that share this rendering. There is at least one, and the first serves
  // as the refit place in run_job.
  std::vector<std::size_t> places;
  std::string key;
  const facts::PhotoInfo* photo = nullptr;
  std::optional<tpl::PhotoAdjust> look;
  // Places that want the cutout, split into pair fronts and the others. Both at zero means no mask
  // is fetched; no backs changes the wording of the note when the mask fails.
  std::uint32_t fronts = 0;
  std::uint32_t backs = 0;
  // Set for the job of layer 0 when the page has a backdrop, and empty for the others.
  std::optional<tpl::Backdrop> backdrop;
  // The region as fractions of the photo, with the output size in pixels. Empty when the photo's
  // dimensions are unknown or the compositor gives no part; run_job then works from the preview.
  std::optional<compose::Compositor::PlaceWindow> part;
};

// Notes travel with a successful result as well, for a photo that is shown but not quite as asked.
struct JobPhoto {
  compose::Photo photo;
  std::vector<std::string> notes;
};

// The wording follows what the page will show. A front without its cutout is left out while the
// photo under it remains; if at least one back place shares the job, that place shows the whole
// photo.
std::string cutout_note(const facts::PhotoInfo& photo, const cutout::CutoutError& error, bool only_fronts) {
  const std::string name = file_name(photo.path);
  if (only_fronts) {
    return fmt::format(fmt::runtime(tr("{}: its subject could not be put in front of the text, so only the photo "
                                       "under it shows",
                                       "{}: subjeknya tidak dapat ditaruh di depan teks, jadi hanya foto di bawahnya "
                                       "yang tampil")),
                       name);
  }
  const std::string why = error.kind == cutout::CutoutError::Kind::NoSubject
                              ? tr("no subject was found", "tidak ada subjek yang ditemukan")
                              : error.message;
  return fmt::format(fmt::runtime(tr("{}: its background could not be removed ({}), so the whole photo is shown",
                                     "{}: latarnya tidak dapat dihapus ({}), jadi seluruh foto ditampilkan")),
                     name, why);
}

// Renders the pixels, fits the cutout to them and applies the look last. An error here costs the
// page this one photo, except for a cancellation, which ends the export. It runs on several
// workers at once and takes the compositor as const.
Result<JobPhoto> run_job(const Source& source, const compose::Compositor& compositor, const Job& job, std::uint32_t dpi,
                         const std::atomic<bool>& cancel) {
  // Jobs still waiting when the export is cancelled end here before doing any work.
  if (cancel.load()) return fail(CoreError::cancelled());
  const facts::PhotoInfo& photo = *job.photo;
  const RefitContext refit{compositor, job.places.front()};
  // Matters on the from_preview route; a given part already had its size divided in export_page.
  const std::uint32_t q = job.backdrop ? backdrop_divisor(job.backdrop->blur_mm, dpi) : 1;
  const bool wants_cutout = job.fronts + job.backs != 0;
  JobPhoto out;
  PartPicture picture;
  // Filled by from_preview with the region it took, so that the mask can be cut to the same region
  // below.
  std::optional<Rect> used;
  if (job.part) {
    auto made = render_part(source, photo, Rect{job.part->x, job.part->y, job.part->w, job.part->h}, job.part->width,
                            job.part->height, refit, wants_cutout, cancel);
    if (!made) return fail(made.error());
    picture = std::move(*made);
    if (picture.note) out.notes.push_back(*picture.note);
  } else {
    auto made = from_preview(source, photo, refit, q, used);
    if (!made) return fail(made.error());
    picture.picture = std::move(*made);
  }
  // Leaves before the cutout and the look, neither of which a backdrop job carries.
  if (job.backdrop) {
    soften_backdrop(picture.picture, *job.backdrop, dpi);
    out.photo = plain_photo(std::move(picture.picture));
    return out;
  }
  std::optional<cutout::Rgba> edge;
  std::shared_ptr<const std::vector<std::uint8_t>> alpha;
  if (wants_cutout) {
    auto cut = cutout::mask(source.context.cutouts, source.db, source.luts, source.cache_root, source.project_uuid,
                            photo.id, photo.facts.thumb_rev, true);
    if (cut && *cut) {
      // The region the pixels cover: the planned part, else what from_preview used, else the whole
      // photo. Mask and edge are cut to this same region, or the outline would sit beside the
      // subject.
      const Rect r = within(job.part ? Rect{job.part->x, job.part->y, job.part->w, job.part->h}
                            : used   ? *used
                                     : Rect{0, 0, 1, 1});
      // Redone at the same region and size so that the pixels line up with the mask. This happens
      // only once a mask exists; without one the first rendering stands.
      if (picture.misaligned) {
        auto again = from_preview(source, photo, r, picture.picture.width, picture.picture.height);
        if (!again) return fail(again.error());
        picture.picture = std::move(*again);
      }
      const cutout::Cut& made = **cut;
      if (made.edge) {
        const double ew = made.edge->width, eh = made.edge->height;
        // Turns fractions into edge pixels. With an edge 200 wide, r.x = 0.25 and r.w = 0.5, x0 is
        // 50, x1 is 150 and the crop is 100 wide. The start stays on the last pixel at most, and
        // the size stays above zero.
        const double x0 = std::min(std::max(0.0, r.x * ew), std::max(ew - 1, 0.0));
        const double x1 = std::min((static_cast<double>(r.x) + r.w) * ew, ew);
        const double y0 = std::min(std::max(0.0, r.y * eh), std::max(eh - 1, 0.0));
        const double y1 = std::min((static_cast<double>(r.y) + r.h) * eh, eh);
        edge = cutout::resize_edge(*made.edge, cutout::Crop{x0, y0, std::max(x1 - x0, 0.001), std::max(y1 - y0, 0.001)},
                                   picture.picture.width, picture.picture.height);
      }
      // Takes the picture before its look is applied; moving the look above this step would hand
      // part_alpha changed colours.
      cutout::Mask a = cutout::part_alpha(made.mask, cutout::Region{r.x, r.y, r.w, r.h}, picture.picture);
      alpha = std::make_shared<const std::vector<std::uint8_t>>(std::move(a.pixels));
    } else {
      const cutout::CutoutError why = cut ? cutout::CutoutError{cutout::CutoutError::Kind::Failed, {}} : cut.error();
      // A missing cutout does not fail the job: the photo goes on without alpha and the note tells
      // the user.
      out.notes.push_back(cutout_note(photo, why, job.backs == 0));
    }
  }
  if (job.look) {
    looks::apply(picture.picture, *job.look, source.luts);
    if (edge) cutout::look_edge(*edge, *job.look, source.luts);
  }
  // Moves the pixels out, so every step that reads or changes the picture has to come before this.
  out.photo = plain_photo(std::move(picture.picture));
  out.photo.cutout = std::move(alpha);
  if (edge) out.photo.edge = rgba_of(std::move(*edge));
  return out;
}

}  // namespace

// Built once, on the first call, and shared afterwards; the language makes that first construction
// safe across threads.
const RgbPicture& placeholder() {
  static const RgbPicture picture = [] {
    RgbPicture p{64, 64, std::vector<std::uint8_t>(64 * 64 * 3)};
    auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(round_half(v), 0.0, 255.0)); };
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        // Runs from 0 at the top left to 1 at the bottom right, where x + y is 63 + 63 = 126. The
        // colour goes from 222, 219, 212 to 204, 200, 193.
        const double t = (x + y) / 126.0;
        std::uint8_t* px = p.pixels.data() + (std::size_t{y} * 64 + x) * 3;
        px[0] = channel(222 - 18 * t);
        px[1] = channel(219 - 19 * t);
        px[2] = channel(212 - 19 * t);
      }
    }
    return p;
  }();
  return picture;
}

// Turns the backdrop into an ordinary photo layer at index 0, so it takes the same path as the
// other photos. The other layers move up by one, which is why callers index the returned page and
// not the one they passed in. A page without a backdrop comes back as a plain copy.
Result<Backdropped> with_backdrop(const Template& page) {
  Backdropped out{page, std::nullopt};
  if (!out.page.backdrop) return out;
  // The inserted layer takes this id, so a layer that already has it would make the id ambiguous.
  for (const tpl::Layer& layer : out.page.layers) {
    if (layer.id == kBackdropLayer) {
      return fail(CoreError::invalid_input(fmt::format(
          fmt::runtime(tr("a layer cannot be called {}", "lapisan tidak boleh bernama {}")), kBackdropLayer)));
    }
  }
  // Copied out because the page's own backdrop is reset below, once the layer stands in for it.
  const tpl::Backdrop backdrop = *out.page.backdrop;
  tpl::PhotoSlot slot;
  slot.rect = {0, 0, 1, 1};
  slot.shot = 1;
  slot.photo = backdrop.photo;
  slot.crop = backdrop.crop;
  tpl::Layer layer;
  layer.id = std::string(kBackdropLayer);
  layer.element = std::move(slot);
  out.page.layers.insert(out.page.layers.begin(), std::move(layer));
  out.page.backdrop.reset();
  out.backdrop = backdrop;
  return out;
}

// How many times smaller the backdrop can be rendered before it is blurred. A blur of 10 mm at 300
// dpi is about 118 pixels; half of that is 59.06, and divided by 2.5 it gives 23.6, so the divisor
// is 23.
std::uint32_t backdrop_divisor(float blur_mm, double dpi) {
  const double q = std::floor(blur_mm / 25.4 * dpi * 0.5 / 2.5);
  // Small blurs and NaN both end here, and mean no reduction.
  if (!(q >= 1)) return 1;
  return q > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(q);
}

// Blurs and then dims in place. The picture must already be reduced by backdrop_divisor, because
// the same divisor is worked out again here to scale the blur down.
void soften_backdrop(RgbPicture& picture, const tpl::Backdrop& backdrop, std::uint32_t dpi) {
  const float s = static_cast<float>(dpi) * (backdrop.blur_mm / 25.4f) * 0.5f;
  const float qf = std::floor(s / 2.5f);
  const float q = qf >= 1 ? qf : 1.f;
  // For the 10 mm blur at 300 dpi this is 59.06 / 23, about 2.57 pixels. Once the divisor applies,
  // sigma stays between 2.5 and 5, so the kernel remains small however strong the blur.
  const float sigma = s / q;
  const std::uint32_t w = picture.width, h = picture.height;
  // Under a sigma of 0.25 a neighbour weighs at most exp(-8), about 0.0003, too little to see. The
  // size test keeps the loops inside the pixel buffer.
  if (sigma >= 0.25f && std::isfinite(sigma) && w > 0 && h > 0 && picture.pixels.size() >= std::size_t{w} * h * 3) {
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    // Holds half of the symmetric kernel, indexed by distance from the centre.
    std::vector<double> weights(static_cast<std::size_t>(radius) + 1);
    for (int k = 0; k <= radius; ++k) weights[k] = std::exp(-(double(k) * k) / (2.0 * sigma * sigma));
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(round_half(v), 0.0, 255.0)); };
    std::vector<std::uint8_t>& px = picture.pixels;
    // Rows, one at a time.
    develop::par::for_each(h, [&](std::size_t y) {
      std::uint8_t* row = px.data() + y * w * 3;
      // Results are written back into the row, so the sums read from a copy; otherwise later
      // pixels would blend values that are already blurred.
      std::vector<std::uint8_t> in(row, row + std::size_t{w} * 3);
      for (std::uint32_t x = 0; x < w; ++x) {
        // The window is cut off at the picture's borders, and dividing by the weights really used
        // keeps the borders from darkening.
        const int lo = std::max(0, static_cast<int>(x) - radius);
        const int hi = std::min(static_cast<int>(w) - 1, static_cast<int>(x) + radius);
        double sum[3] = {0, 0, 0}, total = 0;
        for (int i = lo; i <= hi; ++i) {
          const double wt = weights[std::abs(i - static_cast<int>(x))];
          total += wt;
          for (int c = 0; c < 3; ++c) sum[c] += wt * in[std::size_t(i) * 3 + c];
        }
        for (int c = 0; c < 3; ++c) row[std::size_t{x} * 3 + c] = byte(sum[c] / total);
      }
    });
    // Columns, in bands of 384 channel values.
    const std::size_t values = std::size_t{w} * 3;
    constexpr std::size_t kBand = 384;
    // A picture 1000 pixels wide has 3000 values per row, giving 8 bands, the last with 312
    // values. Bands write separate value ranges, so they can run side by side.
    develop::par::for_each((values + kBand - 1) / kBand, [&](std::size_t band) {
      const std::size_t from = band * kBand, to = std::min(values, from + kBand);
      // The band's rows are copied for the same reason as above, packed so that values of one
      // column lie (to - from) apart.
      std::vector<std::uint8_t> in((to - from) * h);
      for (std::uint32_t y = 0; y < h; ++y) {
        std::copy(px.data() + y * values + from, px.data() + y * values + to, in.data() + y * (to - from));
      }
      for (std::uint32_t y = 0; y < h; ++y) {
        const int lo = std::max(0, static_cast<int>(y) - radius);
        const int hi = std::min(static_cast<int>(h) - 1, static_cast<int>(y) + radius);
        for (std::size_t v = 0; v < to - from; ++v) {
          double sum = 0, total = 0;
          for (int i = lo; i <= hi; ++i) {
            const double wt = weights[std::abs(i - static_cast<int>(y))];
            total += wt;
            sum += wt * in[std::size_t(i) * (to - from) + v];
          }
          px[y * values + from + v] = byte(sum / total);
        }
      }
    });
  }
  // Applies even when the blur was skipped. A dim of 0.5 turns 200 into 100, and 1 or more gives
  // black.
  if (backdrop.dim > 0) {
    const double keep = 1 - std::min(backdrop.dim, 1.f);
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::clamp(round_half(v * keep), 0.0, 255.0));
    for (std::uint8_t& b : picture.pixels) b = table[b];
  }
}

// Draws the page at a reduced dpi from kept or preview pictures, then resizes to the exact size
// asked for. Pictures come before masks, which are fitted to them, and both come before painting.
// A photo that cannot be had becomes a placeholder, not an error.
Result<RenderedPage> preview(const Source& source, const Template& page, std::uint32_t max_edge) {
  if (auto ok = page.validate_with(kPostPageLimits); !ok) return fail(ok.error());
  auto split = with_backdrop(page);
  if (!split) return fail(split.error());
  const Template& pg = split->page;
  const std::uint32_t W = canvas_side(pg.canvas.width_mm, pg.canvas.dpi);
  const std::uint32_t H = canvas_side(pg.canvas.height_mm, pg.canvas.dpi);
  const std::uint32_t E = std::clamp(max_edge, 16u, 4096u);
  const std::uint32_t M = std::max(W, H);
  // A 300 dpi page of 2400 by 3000 pixels with a limit of 1000 gives 1000 * 300 / 3000 = 100 dpi.
  // Rounding up leaves the final resize shrinking rather than enlarging such a page.
  std::uint32_t dpi = 300;
  if (M > E) {
    const double d = std::ceil(E * 300.0 / M);
    dpi = d < 1 ? 1u : d > 300 ? 300u : static_cast<std::uint32_t>(d);
  }
  Template drawn = pg;
  drawn.canvas.dpi = dpi;
  auto made = compose::Compositor::new_with(std::move(drawn), kPreviewComposeLimits, std::nullopt, std::nullopt);
  if (!made) return fail(made.error());
  compose::Compositor& compositor = *made;
  auto infos = facts_of(source, pg);
  if (!infos) return fail(infos.error());
  std::vector<bool> fronts(pg.layers.size());
  for (std::size_t i = 0; i < pg.layers.size(); ++i) fronts[i] = pg.is_pair_front(i);

  std::vector<Wanted> wanted;
  for (std::size_t i = 0; i < pg.layers.size(); ++i) {
    const tpl::Layer& layer = pg.layers[i];
    if (!shown_photo_place(layer)) continue;
    const auto& slot = std::get<tpl::PhotoSlot>(layer.element);
    const auto info = infos->find(slot.photo->id);
    // A photo without facts is skipped here, and its place later gets the placeholder.
    if (info == infos->end()) continue;
    const std::uint32_t edge = needed_edge(compositor, i, slot, info->second);
    std::string key = looks::key(slot.adjust);
    // One picture serves all places with the same photo and look: needs of 400 and 900 pixels
    // become one request for 900.
    auto same = std::find_if(wanted.begin(), wanted.end(),
                             [&](const Wanted& w) { return w.photo->id == slot.photo->id && w.key == key; });
    if (same != wanted.end()) {
      same->edge = std::max(same->edge, edge);
      same->cutout = same->cutout || slot.cutout;
    } else {
      // Must come before the key is moved into the list on the next line, since look_of reads it.
      std::optional<tpl::PhotoAdjust> look = look_of(slot, key);
      wanted.push_back({std::move(key), &info->second, std::move(look), edge, slot.cutout});
    }
  }
  std::vector<std::shared_ptr<const RgbPicture>> pictures(wanted.size());
  std::vector<std::size_t> missing;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    // Kept pictures are collected on this thread first, so the workers are given just the ones
    // that still have to be made.
    pictures[k] = kept_picture(source, *wanted[k].photo, wanted[k].edge, wanted[k].key);
    if (!pictures[k]) missing.push_back(k);
  }
  auto made_pictures = on_threads<std::shared_ptr<const RgbPicture>>(
      "bfx-post-preview", source.workers, missing.size(),
      [&](std::size_t i) -> std::optional<std::shared_ptr<const RgbPicture>> {
        const Wanted& w = wanted[missing[i]];
        auto picture = preview_picture(source, *w.photo, w.edge, w.key, w.look);
        if (!picture) return std::nullopt;
        return picture;
      });
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Results follow the order of `missing`, so they are mapped back to their place in `wanted`.
    if (made_pictures[i]) pictures[missing[i]] = std::move(*made_pictures[i]);
  }
  std::vector<std::size_t> masked;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    if (wanted[k].cutout && pictures[k]) masked.push_back(k);
  }
  auto masks = on_threads<MaskPair>("bfx-post-mask", source.workers, masked.size(), [&](std::size_t i) {
    return preview_mask(source, wanted[masked[i]], *pictures[masked[i]]);
  });

  std::map<std::pair<std::int64_t, std::string>, compose::Photo> photos;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    if (!pictures[k]) continue;
    compose::Photo p;
    p.pixels = pictures[k];
    p.faces = faces_of(*wanted[k].photo);
    p.focus = subject_of(*wanted[k].photo);
    photos[{wanted[k].photo->id, wanted[k].key}] = std::move(p);
  }
  for (std::size_t i = 0; i < masked.size(); ++i) {
    if (!masks[i]) continue;
    // The entry exists already, because `masked` lists only pictures that were obtained.
    compose::Photo& p = photos[{wanted[masked[i]].photo->id, wanted[masked[i]].key}];
    p.cutout = masks[i]->first;
    p.edge = masks[i]->second;
  }

  std::optional<compose::Photo> backdrop_photo;
  if (split->backdrop && infos->contains(split->backdrop->photo.id)) {
    const facts::PhotoInfo& info = infos->at(split->backdrop->photo.id);
    // The backdrop layer went through `wanted` like the other photos, so its picture is reused
    // here instead of being loaded again.
    const auto found = photos.find({info.id, std::string()});
    if (found != photos.end()) {
      const RgbPicture& picture = *found->second.pixels;
      const double pw = picture.width, ph = picture.height;
      // Has to be asked before crop_to_window replaces the layer's crop. The answer is in
      // fractions, which are scaled to the preview picture's own pixels.
      if (auto part = compositor.photo_part(0, faces_of(info), subject_of(info), pw, ph)) {
        const std::uint32_t q = backdrop_divisor(split->backdrop->blur_mm, dpi);
        // The target size is divided rounding up: 1000 pixels with a divisor of 23 give 44, and
        // the result is at least 1.
        RgbPicture soft = cut(picture, part->x * pw, part->y * ph, part->w * pw, part->h * ph,
                              std::max((part->width + q - 1) / q, 1u), std::max((part->height + q - 1) / q, 1u));
        soften_backdrop(soft, *split->backdrop, dpi);
        if (crop_to_window(compositor, 0)) backdrop_photo = plain_photo(std::move(soft));
      }
    }
  }

  // A set, so that a place asked for more than once still counts once.
  std::set<std::size_t> empty;
  const compose::Photo empty_place = plain_photo(placeholder());
  const bool has_backdrop = split->backdrop.has_value();
  // The returned pointers lead into `photos`, `backdrop_photo` and `empty_place`, which all have
  // to live until painting is over.
  compose::PhotoLookup lookup = [&](std::size_t i, const tpl::Layer& layer) -> const compose::Photo* {
    if (i == 0 && has_backdrop) return backdrop_photo ? &*backdrop_photo : nullptr;
    const auto* slot = std::get_if<tpl::PhotoSlot>(&layer.element);
    if (!slot) return nullptr;
    const bool front = i < fronts.size() && fronts[i];
    if (slot->photo) {
      const auto found = photos.find({slot->photo->id, looks::key(slot->adjust)});
      if (found != photos.end()) {
        // A front without a cutout draws nothing; the whole photo here would cover what lies
        // between the pair.
        if (front) return found->second.cutout ? &found->second : nullptr;
        return &found->second;
      }
    }
    if (front) return nullptr;
    empty.insert(i);
    return &empty_place;
  };
  compose::Pixmap canvas = compositor.canvas();
  compositor.paint_all(canvas, lookup, false);
  RenderedPage out;
  out.picture = compose::rgb_of(std::move(canvas));
  std::uint32_t ow = W, oh = H;
  if (M > E) {
    // The page of 2400 by 3000 with a limit of 1000 comes out as 800 by 1000. The drawn canvas may
    // differ by a few pixels after the dpi was rounded, and the resize below settles that.
    const double scale = static_cast<double>(E) / M;
    ow = std::max(static_cast<std::uint32_t>(round_half(W * scale)), 1u);
    oh = std::max(static_cast<std::uint32_t>(round_half(H * scale)), 1u);
  }
  if (out.picture.width != ow || out.picture.height != oh) {
    out.picture = imaging::resize::resize_rgb(std::move(out.picture), ow, oh);
  }
  out.empty_places = static_cast<std::uint32_t>(empty.size());
  return out;
}

// Renders each photo for its place at the page's own dpi. Jobs are planned first, then run on the
// workers, and the crops are changed only after all of them are done. Photos that fail are left
// out with a note, while cancellation, an invalid page or a failed read of the facts ends the
// export.
Result<RenderedPage> export_page(const Source& source, const Template& page, const std::atomic<bool>& cancel) {
  if (auto ok = page.validate_with(kPostPageLimits); !ok) return fail(ok.error());
  auto split = with_backdrop(page);
  if (!split) return fail(split.error());
  const Template& pg = split->page;
  const std::uint32_t dpi = pg.canvas.dpi;
  auto made = compose::Compositor::new_with(pg, kExportComposeLimits, std::nullopt, std::nullopt);
  if (!made) return fail(made.error());
  compose::Compositor& compositor = *made;
  auto infos = facts_of(source, pg);
  if (!infos) return fail(infos.error());
  const std::size_t n = pg.layers.size();
  std::vector<bool> windowed(n), fronts(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Recorded before any crop changes, and used both to plan the jobs and to count empty places.
    windowed[i] = compositor.window(i).has_value();
    fronts[i] = pg.is_pair_front(i);
  }
  const bool has_backdrop = split->backdrop.has_value();

  std::vector<Job> jobs;
  for (std::size_t i = 0; i < n && !infos->empty(); ++i) {
    const tpl::Layer& layer = pg.layers[i];
    if (!shown_photo_place(layer) || !windowed[i]) continue;
    const auto& slot = std::get<tpl::PhotoSlot>(layer.element);
    const auto info = infos->find(slot.photo->id);
    if (info == infos->end()) continue;
    const facts::PhotoInfo& photo = info->second;
    std::optional<compose::Compositor::PlaceWindow> part;
    if (photo.facts.width != 0 && photo.facts.height != 0) {
      part = compositor.photo_part(i, faces_of(photo), subject_of(photo), photo.facts.width, photo.facts.height);
    }
    if (has_backdrop && i == 0) {
      if (part) {
        // The softened backdrop carries little detail, so it is rendered smaller by the divisor
        // that soften_backdrop expects.
        const std::uint32_t q = backdrop_divisor(split->backdrop->blur_mm, dpi);
        part->width = std::max((part->width + q - 1) / q, 1u);
        part->height = std::max((part->height + q - 1) / q, 1u);
      }
      jobs.push_back({{0}, {}, &photo, std::nullopt, 0, 0, split->backdrop, part});
      continue;
    }
    std::string key = looks::key(slot.adjust);
    const std::uint32_t front = slot.cutout && fronts[i] ? 1 : 0;
    const std::uint32_t back = slot.cutout && !fronts[i] ? 1 : 0;
    // Places share a job only if photo, look, region and output size all match. A place without a
    // part gets its own job, as its region is not known yet.
    auto same = part ? std::find_if(jobs.begin(), jobs.end(),
                                    [&](const Job& j) {
                                      return !j.backdrop && j.photo->id == photo.id && j.part && j.key == key &&
                                             j.part->x == part->x && j.part->y == part->y && j.part->w == part->w &&
                                             j.part->h == part->h && j.part->width == part->width &&
                                             j.part->height == part->height;
                                    })
                     : jobs.end();
    if (same != jobs.end()) {
      same->places.push_back(i);
      same->fronts += front;
      same->backs += back;
    } else {
      std::optional<tpl::PhotoAdjust> look = look_of(slot, key);
      jobs.push_back({{i}, std::move(key), &photo, std::move(look), front, back, std::nullopt, part});
    }
  }

  // All workers read the one compositor, so nothing may change it until this call returns.
  auto outcomes = on_threads<Result<JobPhoto>>("bfx-post-photo", source.workers, jobs.size(), [&](std::size_t k) {
    return std::optional<Result<JobPhoto>>(run_job(source, compositor, jobs[k], dpi, cancel));
  });
  if (cancel.load()) return fail(CoreError::cancelled());

  RenderedPage out;
  // Points into `outcomes`, which must not be resized or moved from until the page is painted.
  std::map<std::size_t, const compose::Photo*> shown;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    // No outcome at all means the work threw; on_threads has logged it, and the user gets a
    // general reason.
    if (!outcomes[k]) {
      out.notes.push_back(fmt::format(
          fmt::runtime(tr("{}: left out of the page ({})", "{}: tidak dimasukkan ke halaman ({})")),
          file_name(jobs[k].photo->path), tr("this photo could not be rendered", "foto ini tidak dapat dirender")));
      continue;
    }
    Result<JobPhoto>& outcome = *outcomes[k];
    if (!outcome) {
      if (outcome.error().kind() == ErrorKind::Cancelled) return fail(CoreError::cancelled());
      out.notes.push_back(
          fmt::format(fmt::runtime(tr("{}: left out of the page ({})", "{}: tidak dimasukkan ke halaman ({})")),
                      file_name(jobs[k].photo->path), outcome.error().user_message()));
      continue;
    }
    // The picture already holds just the place's region, so each sharing layer gets its window as
    // crop, or the region would be cropped a second time.
    for (std::size_t i : jobs[k].places) {
      shown[i] = &outcome->photo;
      (void)crop_to_window(compositor, i);  // a place without a window shows nothing either way
    }
    for (std::string& note : outcome->notes) out.notes.push_back(std::move(note));
  }

  std::set<std::size_t> empty;
  // Unlike the preview, an empty place stays blank in the export and is only counted. The count
  // includes places whose photo failed, but not pair fronts, the backdrop or places without a
  // window.
  compose::PhotoLookup lookup = [&](std::size_t i, const tpl::Layer&) -> const compose::Photo* {
    const auto found = shown.find(i);
    if (i < fronts.size() && fronts[i]) {
      return found != shown.end() && found->second->cutout ? found->second : nullptr;
    }
    if (found != shown.end()) return found->second;
    if (i < windowed.size() && windowed[i] && !(has_backdrop && i == 0)) empty.insert(i);
    return nullptr;
  };
  // Taken by reference just for its size, so that the copy is made after the memory is reserved.
  // The count is widened to 64 bits first: 3000 by 4000 pixels at 7 bytes is 84,000,000 bytes.
  // `held` has to stay in scope while both buffers exist.
  const compose::Pixmap& blank = compositor.canvas();
  // The painted canvas and its RGB copy come from the shared decode memory.
  imaging::budget::Reservation held = imaging::budget::shared().reserve(std::uint64_t{blank.width} * blank.height * 7);
  compose::Pixmap canvas = blank;
  compositor.paint_all(canvas, lookup, false);
  out.picture = compose::rgb_of(std::move(canvas));
  out.empty_places = static_cast<std::uint32_t>(empty.size());
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  // The same photo can fail in several jobs for the same reason; the user reads that note once, at
  // its first position.
  for (std::string& note : out.notes) {
    if (seen.insert(note).second) distinct.push_back(std::move(note));
  }
  out.notes = std::move(distinct);
  return out;
}

}  // namespace bfx_core::posts::page
