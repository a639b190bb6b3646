#include "app/window_icon.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace vm::app {
namespace {

struct Colour {
  double r, g, b;
};
constexpr Colour kBackground{0x2b, 0x1b, 0x4d};
constexpr Colour kMark{0xe8, 0xb0, 0x4a};

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Signed distances in unit coordinates, at most 0 inside: to the rounded
// square (corner radius 0.22) and to the mark. Both change by no more than
// the point moves, which lets whole pixels skip the supersampling.
double square_distance(double x, double y) {
  constexpr double r = 0.22;
  const double cx = std::clamp(x, r, 1.0 - r), cy = std::clamp(y, r, 1.0 - r);
  return std::hypot(x - cx, y - cy) - r;
}

double mark_distance(double x, double y) {
  constexpr double half_width = 0.055;
  return std::min(distance_to_segment(x, y, 0.27, 0.28, 0.5, 0.74), distance_to_segment(x, y, 0.5, 0.74, 0.73, 0.28)) -
         half_width;
}

GdkPixbuf* pixbuf_of_size(int size) {
  auto* pixels = new std::vector<std::uint8_t>(brand_icon_rgba(size));
  return gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
}

}  // namespace

std::vector<std::uint8_t> brand_icon_rgba(int size) {
  constexpr int kSamples = 4;  // per axis, for smooth edges
  // Every sample lies within 0.375 * sqrt(2) pixels of its pixel's centre: a
  // centre farther than that from both outlines has all samples on its side.
  const double reach = 0.54 / size;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const double centre_x = (px + 0.5) / size, centre_y = (py + 0.5) / size;
      const double to_square = square_distance(centre_x, centre_y), to_mark = mark_distance(centre_x, centre_y);
      int square = 0, mark = 0;
      // Clear of the square's outline, and (inside it) of the mark's.
      if (to_square > reach || (to_square < -reach && std::abs(to_mark) > reach)) {
        square = to_square <= 0 ? kSamples * kSamples : 0;
        mark = square && to_mark <= 0 ? square : 0;
      } else {
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const double x = (px + (sx + 0.5) / kSamples) / size;
            const double y = (py + (sy + 0.5) / kSamples) / size;
            if (square_distance(x, y) > 0) continue;
            ++square;
            if (mark_distance(x, y) <= 0) ++mark;
          }
        }
      }
      const double coverage = static_cast<double>(square) / (kSamples * kSamples);
      const double m = square ? static_cast<double>(mark) / square : 0.0;
      auto* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(kBackground.r + (kMark.r - kBackground.r) * m));
      p[1] = static_cast<std::uint8_t>(std::lround(kBackground.g + (kMark.g - kBackground.g) * m));
      p[2] = static_cast<std::uint8_t>(std::lround(kBackground.b + (kMark.b - kBackground.b) * m));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * coverage));
    }
  }
  return out;
}

void install_default_window_icon() {
  GList* icons = nullptr;
  icons = g_list_append(icons, pixbuf_of_size(32));
  icons = g_list_append(icons, pixbuf_of_size(128));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace vm::app
