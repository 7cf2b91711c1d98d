// Post pages as pixels: the editor's preview within an edge (the photos'
// developed previews with their looks, masks only when already made, a grey
// placeholder in empty places) and the full-size page an export writes (each
// place gets exactly the part of its photo's original that shows through it,
// cut-outs made on the spot). Both paint through the booth compositor and
// spread the photo work over at most four workers, the caller being one.
//
// The preview pictures are kept in the application's `RenderContext`
// (192 MiB, most recently used first), so a page drawn again after an edit
// reads no file; the context also holds its cut-out engine and memories and
// its adjusted pictures, so two applications in one process share none.
//
// Threading: every function may be called from any thread; several pages may
// render at once and share only their context, the render slots, the mask
// store and the cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/template.hpp"
#include "core/booth/validate.hpp"
#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/error.hpp"
#include "core/imaging/picture.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/facts.hpp"
#include "core/posts/looks/looks.hpp"
#include "core/posts/post.hpp"

namespace bfx_core::posts::page {

using booth::tpl::Template;
using imaging::RgbPicture;

struct RenderedPage {
  RgbPicture picture;
  // One line per problem met (distinct, in order of first appearance); the
  // preview never has any.
  std::vector<std::string> notes;
  std::uint32_t empty_places = 0;
};

// The preview pictures of photos kept across renders.
class KeptPictures {
 public:
  KeptPictures();
  ~KeptPictures();
  KeptPictures(const KeptPictures&) = delete;
  KeptPictures& operator=(const KeptPictures&) = delete;
  // The kept pictures' bytes and count (for the tests and benchmarks).
  std::pair<std::uint64_t, std::size_t> usage() const;

  struct Held;
  Held& held() const { return *held_; }

 private:
  std::unique_ptr<Held> held_;
};

// What the post renders of one application share between calls: its cut-out
// engine and memories, the adjusted pictures of looks and the kept preview
// pictures. The application's state owns one.
struct RenderContext {
  explicit RenderContext(std::shared_ptr<const cutout::Segmenter> segmenter = nullptr)
      : cutouts(std::move(segmenter)) {}
  cutout::Cutouts cutouts;
  looks::Cache looks;
  KeptPictures pictures;
};

// What every page render reads: the catalog, the LUTs of looks, the
// application's render context, the folder of the per-project caches and the
// project.
struct Source {
  db::Database& db;
  const develop::lut::Library& luts;
  RenderContext& context;
  std::filesystem::path cache_root;
  std::int64_t project_id = 0;
  std::string project_uuid;
  // The most workers a page's photos are spread over (1-4, the caller
  // included); four unless a benchmark asks for fewer.
  std::size_t workers = 4;
};

// The page check, and the two compositor records (one layer and one photo
// place more, for the backdrop layer).
inline constexpr const booth::tpl::TemplateLimits& kPostPageLimits = booth::tpl::PAGE_LIMITS;
inline constexpr const booth::tpl::TemplateLimits& kExportComposeLimits = booth::tpl::PAGE_EXPORT_LIMITS;
inline constexpr const booth::tpl::TemplateLimits& kPreviewComposeLimits = booth::tpl::PAGE_PREVIEW_LIMITS;

inline constexpr std::string_view kBackdropLayer = "_backdrop";

// The page within `max_edge` (clamped to 16..4096).
Result<RenderedPage> preview(const Source& source, const Template& page, std::uint32_t max_edge);
// The page at its full size; Cancelled once `cancel` is raised.
Result<RenderedPage> export_page(const Source& source, const Template& page, const std::atomic<bool>& cancel);

// A copy of the page whose backdrop became its first layer (a whole-canvas
// photo place named "_backdrop"), and the backdrop taken out of it.
struct Backdropped {
  Template page;
  std::optional<booth::tpl::Backdrop> backdrop;
};
Result<Backdropped> with_backdrop(const Template& page);
// Blurs (a Gaussian of the backdrop's blur, the picture being made q times
// smaller than its place) and dims the picture in place.
void soften_backdrop(RgbPicture& picture, const booth::tpl::Backdrop& backdrop, std::uint32_t dpi);
// The blur divisor q: the backdrop is rendered q times smaller than its place.
std::uint32_t backdrop_divisor(float blur_mm, double dpi);
// The last component of a path when it is an ordinary name, as UTF-8.
std::string file_name(const std::filesystem::path& path);

// A photo's face boxes and subject point as the compositor takes them.
std::vector<booth::tpl::Rect> faces_of(const facts::PhotoInfo& photo);
std::optional<std::pair<float, float>> subject_of(const facts::PhotoInfo& photo);

// The 64 × 64 warm grey of an empty place in the preview.
const RgbPicture& placeholder();

// ---- photo parts ----

struct Rect {
  float x = 0, y = 0, w = 1, h = 1;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// The rectangle clamped into 0..1.
Rect within(Rect r);
// The pixel rectangle (x, y, w, h) of the picture resampled to tw × th
// (0 counts as 1); never fails.
RgbPicture cut(const RgbPicture& picture, double x, double y, double w, double h, std::uint32_t tw, std::uint32_t th);
// A part of the developed (cropped) photo carried onto the original's frame
// as a crop of its own.
develop::Crop fold(const std::optional<develop::Crop>& crop, Rect r, double width, double height);
// Asks `refit` for the part of a source of the actual size when its
// proportions differ from the expected size's by more than 1.5 %.
using Refit = std::function<std::optional<Rect>(double width, double height)>;
std::pair<Rect, bool> fitted(Rect part, double expected_w, double expected_h, double actual_w, double actual_h,
                             const Refit& refit);

// The preview picture of a photo at `edge` with the look of `key`: kept,
// else made from the developed preview (none when it cannot be).
std::shared_ptr<const RgbPicture> kept_picture(const Source& source, const facts::PhotoInfo& photo, std::uint32_t edge,
                                               std::string_view key);
std::shared_ptr<const RgbPicture> preview_picture(const Source& source, const facts::PhotoInfo& photo,
                                                  std::uint32_t edge, std::string_view key,
                                                  const std::optional<booth::tpl::PhotoAdjust>& look);

// A photo of the project as a post page shows it, in the export's colours:
// the picture the page preview paints (an original's profile brought to
// sRGB, then its develop settings and the look), within `edge` (clamped to
// the looks' 64..2560), as JPEG bytes. Kept with the preview pictures, so a
// photo is converted once per revision. NotFound when the photo is not one
// of the project's or has no preview yet.
Result<std::vector<std::uint8_t>> shown_photo(db::Database& db, const develop::lut::Library& luts,
                                              RenderContext& context, const std::filesystem::path& cache_root,
                                              std::string_view project_uuid, std::int64_t photo_id,
                                              const std::optional<booth::tpl::PhotoAdjust>& look, std::uint32_t edge);

// Where a part's framing is asked again: the compositor and the first place
// the part serves.
struct RefitContext {
  const booth::compose::Compositor& compositor;
  std::size_t place = 0;
};
struct PartPicture {
  RgbPicture picture;  // exactly the asked size
  std::optional<std::string> note;
  // The framing may differ from the developed preview the masks are made on.
  bool misaligned = false;
};
// The part of a photo that shows through a place, from its original at the
// place's pixel size (its preview, with a note, when the original cannot be
// read).
Result<PartPicture> render_part(const Source& source, const facts::PhotoInfo& photo, Rect part, std::uint32_t width,
                                std::uint32_t height, const RefitContext& refit, bool wants_cutout,
                                const std::atomic<bool>& cancel);
// The rectangle of the developed preview at width × height.
Result<RgbPicture> from_preview(const Source& source, const facts::PhotoInfo& photo, Rect r, std::uint32_t width,
                                std::uint32_t height);
// The part the place shows, worked out on the preview, q times smaller.
Result<RgbPicture> from_preview(const Source& source, const facts::PhotoInfo& photo, const RefitContext& refit,
                                std::uint32_t q, std::optional<Rect>& used);

// The page picture cut into the post's posting pieces (pieces_of order); a
// kind of one whole piece hands the picture back uncopied.
std::vector<std::pair<Piece, RgbPicture>> cut_pieces(RgbPicture page, const PostKind& kind);

}  // namespace bfx_core::posts::page
