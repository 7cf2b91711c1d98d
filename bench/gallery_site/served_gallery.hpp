// A client gallery shared on 127.0.0.1 by the gallery site, for the
// benchmarks of the site: a catalog whose photos all point at one JPEG.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/imaging/encode.hpp"
#include "core/proofing/server.hpp"
#include "core/proofing/tests/gallery_fixture.hpp"

namespace bfx_bench {

namespace served_gallery {
namespace fs = std::filesystem;
namespace site = bfx_core::proofing::server;
using namespace bfx_core;

void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  imaging::RgbPicture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>((i * 7) >> 5);
  auto bytes = imaging::encode::encode_jpeg(picture, 90);
  if (!bytes) throw std::runtime_error(bytes.error().to_string());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A catalog whose photos all point at one JPEG file, shared by a gallery server on 127.0.0.1.
struct Served {
  bfx_test::GalleryCatalog f;
  bfx_test::TempDir files{"bfx-gallery-bench"};
  std::int64_t project = f.project();
  std::vector<std::int64_t> ids;
  std::string token;
  std::unique_ptr<site::ProofServer> server;

  Served(int photos, std::uint32_t w, std::uint32_t h) {
    write_jpeg(files / "photo.jpg", w, h);
    ids = f.numbered(project, photos);
    // Every photo a hard link of the one file: many originals at the cost of one.
    bfx_test::GalleryCatalog::must(f.db.write([&](db::Connection& c) -> Status {
      for (const auto id : ids) {
        const fs::path link = files / ("photo-" + std::to_string(id) + ".jpg");
        fs::create_hard_link(files / "photo.jpg", link);
        auto ok = c.execute("UPDATE photos SET path = ?1, width = ?2, height = ?3 WHERE id = ?4", link.string(),
                            static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), id);
        if (!ok) return fail(ok.error());
      }
      return {};
    }));
    auto made = proofing::create_with(f.db, project, {"Bench", "Proof", std::nullopt}, {}, ids);
    if (!made) throw std::runtime_error(made.error().to_string());
    token = made->token;
    auto started = site::ProofServer::start_on(
        {f.catalog.db, files / "projects", files / "proofing", {}, nullptr, nullptr}, {0}, "127.0.0.1");
    if (!started) throw std::runtime_error(started.error().to_string());
    server = std::make_unique<site::ProofServer>(std::move(*started));
    server->site().open(made->id);
  }
  std::string thumb(std::int64_t id) const {
    return "GET /g/" + token + "/t/" + std::to_string(id) + ".jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
};

}  // namespace served_gallery

using served_gallery::Served;
using served_gallery::write_jpeg;

}  // namespace bfx_bench
