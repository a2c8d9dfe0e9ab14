/*
 * Turns a TrayImage into tightly packed 8-bit RGBA rows, then reorders them into the ARGB byte
 * layout a StatusNotifierItem's IconPixmap carries. A PngImage is decoded through a gdk-pixbuf
 * loader limited to PNG, and RgbaPixels are returned unchanged. Every failure comes back as a
 * message starting "cannot decode the tray image".
 */
#include "shell/gtk/tray_pixmap.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vantu::shell {
namespace {

std::expected<RgbaPixels, std::string> decode_png(const PngImage& png) {
  g_autoptr(GError) error = nullptr;
  // Restricting the loader to "png" means data of any other format fails in the write or close
  // step instead of being sniffed.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr)
    return std::unexpected(fmt::format("cannot decode the tray image: {}", error->message));
  const bool written = gdk_pixbuf_loader_write(loader, png.bytes.data(), png.bytes.size(), &error);
  // Closed even after a failed write, which a loader requires before it goes.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!written || !closed) {
    return std::unexpected(fmt::format("cannot decode the tray image: {}",
                                       error != nullptr ? error->message : "incomplete PNG data"));
  }
  // This pixbuf stays owned by the loader and is not freed here; only the alpha copy below is held
  // by g_autoptr.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (decoded == nullptr) return std::unexpected("cannot decode the tray image: no picture");
  // add_alpha gives a new 8-bit RGBA copy whatever the file held.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (rgba == nullptr || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    return std::unexpected("cannot decode the tray image: unsupported pixel format");
  }
  RgbaPixels image{.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba)),
                   .height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba))};
  // The rowstride can be larger than width * 4 because of row padding, so each row is copied as
  // exactly row_bytes; with width 3 and a stride of 16, bytes 12 to 15 of every row are skipped.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const guint8* rows = gdk_pixbuf_read_pixels(rgba);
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

// Each pixel moves alpha to the front: RGBA bytes (10, 20, 30, 40) become ARGB (40, 10, 20, 30).
std::vector<std::uint8_t> argb32_network_order(const RgbaPixels& image) {
  std::vector<std::uint8_t> argb(image.pixels.size());
  // The `i + 3` bound stops before a trailing partial pixel; any such bytes stay zero in the
  // output.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    argb[i] = image.pixels[i + 3];
    argb[i + 1] = image.pixels[i];
    argb[i + 2] = image.pixels[i + 1];
    argb[i + 3] = image.pixels[i + 2];
  }
  return argb;
}

}  // namespace vantu::shell
