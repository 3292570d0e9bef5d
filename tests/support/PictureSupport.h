// What the tests of Pictures share: the Picture declarations, pictures made
// as a program makes them, the host's picture description entries, and
// pixel access through cairo and libgd.
#pragma once

#include <cstring>

#include "Pictures.h"
#include "TestHost.h"

namespace vttest {

constexpr const char* kPictureConstructor = "Constructor(width as Integer, height as Integer, Depth as Integer)";
constexpr const char* kAlphaPictureConstructor = "Constructor(width as Integer, height as Integer)";
constexpr const char* kGetMask = "Mask(Create as Boolean) as Picture";
constexpr const char* kSetMask = "Mask(assigns newMask as Picture)";
constexpr const char* kDrawPicture =
    "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as Double,sx as Double,sy as Double,w2 as "
    "Double,h2 as Double)";

inline Object MakePicture(Host& host, int64_t width, int64_t height, int64_t depth) {
  return host.create("Picture", kPictureConstructor, width, height, depth);
}
inline Object MakeAlphaPicture(Host& host, int64_t width, int64_t height) {
  return host.create("Picture", kAlphaPictureConstructor, width, height);
}

inline bool LockDescription(Host& host, const Object& picture, REALpictureDescription* d) {
  auto lock =
      reinterpret_cast<RBBoolean (*)(REALobject, REALpictureDescription*)>(host.resolve("lockPictureDescription"));
  return lock(picture.get(), d) != 0;
}
inline void UnlockDescription(Host& host, const Object& picture) {
  reinterpret_cast<void (*)(REALobject)>(host.resolve("unlockPictureDescription"))(picture.get());
}

// The 32-bit pixel of an ARGB32 or RGB24 surface (0xAARRGGBB, premultiplied).
inline uint32_t CairoPixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  uint32_t v;
  std::memcpy(&v, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + 4 * x, 4);
  return v;
}
inline void SetCairoPixel(cairo_surface_t* s, int x, int y, uint32_t v) {
  cairo_surface_flush(s);
  std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + 4 * x, &v, 4);
  cairo_surface_mark_dirty(s);
}

// A copy of a surface's pixels as a new image surface of the same format.
inline cairo_surface_t* CopySurface(cairo_surface_t* s) {
  cairo_surface_t* copy = cairo_image_surface_create(
      cairo_image_surface_get_format(s), cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
  cairo_t* cr = cairo_create(copy);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return copy;
}

// Every pixel of two surfaces of one size, as 32-bit values.
inline bool SamePixels(cairo_surface_t* a, cairo_surface_t* b) {
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (CairoPixel(a, x, y) != CairoPixel(b, x, y)) return false;
    }
  }
  return true;
}

inline bool SamePixels(gdImagePtr a, gdImagePtr b) {
  if (gdImageSX(a) != gdImageSX(b) || gdImageSY(a) != gdImageSY(b)) return false;
  for (int y = 0; y < gdImageSY(a); ++y) {
    for (int x = 0; x < gdImageSX(a); ++x) {
      if (gdImageGetTrueColorPixel(a, x, y) != gdImageGetTrueColorPixel(b, x, y)) return false;
    }
  }
  return true;
}

}  // namespace vttest
