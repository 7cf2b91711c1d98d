// The records the booth commands send to the window and read from it, each
// with its table, so the front end's declarations are written from them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/template.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::commands::booth {

// A template as it crosses to the window: read by the template reader,
// written in its compact stored form.
struct TemplateValue {
  using ts_of = bfx_core::booth::tpl::TemplateShape;
  bfx_core::booth::tpl::Template value;

  static std::expected<TemplateValue, std::string> from_json(const bfx_core::json::Json& json) {
    auto read = bfx_core::booth::tpl::Template::from_json(json);
    if (!read) return std::unexpected(std::move(read.error()));
    return TemplateValue{std::move(*read)};
  }
  bfx_core::json::Json to_json() const {
    // The text is the template writer's own: it always reads back.
    return bfx_core::json::parse(value.to_text(bfx_core::booth::tpl::Form::Compact)).value_or(bfx_core::json::Json());
  }
};

// A display the guest screen can go to, in physical pixels.
struct DisplayInfo {
  std::string id;
  std::string name;  // an unnamed display's in the interface language
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> scale;  // none when the window system gives no finite one
  bool has_main_window = false;
  static constexpr auto json_table() {
    using D = DisplayInfo;
    using bfx_core::json::field;
    return bfx_core::json::table<D>("DisplayInfo", field("id", &D::id), field("name", &D::name),
                                    field("width", &D::width), field("height", &D::height), field("scale", &D::scale),
                                    field("hasMainWindow", &D::has_main_window));
  }
};

// One address on which a phone opens the running booth's remote control.
struct RemoteSiteLink {
  std::string interface;
  std::string ip;
  std::string url;  // http://{ip}:{port}/r/{token}
  static constexpr auto json_table() {
    using bfx_core::json::field;
    return bfx_core::json::table<RemoteSiteLink>("RemoteLink", field("interface", &RemoteSiteLink::interface),
                                                 field("ip", &RemoteSiteLink::ip), field("url", &RemoteSiteLink::url));
  }
};

struct RemoteView {
  std::vector<RemoteSiteLink> links;
  static constexpr auto json_table() {
    return bfx_core::json::table<RemoteView>("RemoteView", bfx_core::json::field("links", &RemoteView::links));
  }
};

}  // namespace brimcott_framesift_lib::commands::booth
