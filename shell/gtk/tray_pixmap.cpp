#include "shell/gtk/tray_pixmap.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace vantu::shell {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

std::expected<RgbaPixels, std::string> decode_png(const PngImage& png) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(
      gdk_pixbuf_loader_new_with_type("png", &error));
  if (!loader) {
    std::string text = fmt::format("cannot decode the tray image: {}", error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), png.bytes.data(), png.bytes.size(), &error);
  // Closed even after a failed write, which a loader requires before it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (!written || !closed) {
    std::string text = fmt::format("cannot decode the tray image: {}",
                                   error != nullptr ? error->message : "incomplete PNG data");
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return std::unexpected("cannot decode the tray image: no picture");
  // add_alpha gives a new 8-bit RGBA copy whatever the file held.
  const PixbufPtr rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8) {
    return std::unexpected("cannot decode the tray image: unsupported pixel format");
  }
  RgbaPixels image{.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get())),
                   .height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()))};
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guint8* rows = gdk_pixbuf_read_pixels(rgba.get());
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  image.pixels.reserve(row_bytes * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guint8* row = rows + y * stride;
    image.pixels.insert(image.pixels.end(), row, row + row_bytes);
  }
  return image;
}

}  // namespace

std::expected<RgbaPixels, std::string> tray_image_pixels(const TrayImage& image) {
  if (const auto* png = std::get_if<PngImage>(&image)) return decode_png(*png);
  return std::get<RgbaPixels>(image);
}

std::vector<std::uint8_t> argb32_network_order(const RgbaPixels& image) {
  std::vector<std::uint8_t> argb(image.pixels.size());
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    argb[i] = image.pixels[i + 3];
    argb[i + 1] = image.pixels[i];
    argb[i + 2] = image.pixels[i + 1];
    argb[i + 3] = image.pixels[i + 2];
  }
  return argb;
}

}  // namespace vantu::shell
