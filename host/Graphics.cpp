// The host class Graphics: drawing one Picture into another, through the
// method DrawPicture (hosts from 2018.02) or the older entry
// "RuntimeGraphicsDrawPicture". Desktop pictures are drawn with cairo,
// console pictures with libgd; a picture's mask (white transparent, black
// opaque) limits what is drawn of it.
#include <cmath>
#include <iterator>

#include "PictureInternal.h"

namespace vthost {

namespace {

constexpr double kDrawPictureHostVersion = 2018.02;
// Coordinates beyond this are not drawn (cairo keeps 24 bits of integer
// part; libgd takes int).
constexpr double kMaxCoordinate = 1 << 23;

// NewGraphics takes the reference and Graphics_Destructor gives it back.
struct GraphicsData {
  REALobject picture;  // one reference
};

// Declared ahead because Rec needs the record's offset, while the definition below needs the
// functions that use Rec.
extern REALclassDefinition gGraphicsClass;

// Does not check the object's class, so callers must know that it is a Graphics. The offset is
// valid only after registration has filled it in.
GraphicsData* Rec(REALobject o) {
  return reinterpret_cast<GraphicsData*>(reinterpret_cast<char*>(o) + gGraphicsClass.dataOffset);
}

// Checks the class before Rec touches the memory. A released handle or any other object gives
// null.
PictureData* TargetOf(REALobject graphics) {
  const ClassInfo* c = Host::current().classOf(graphics);
  if (!c || c->def != &gGraphicsClass) return nullptr;
  return PictureRecord(Rec(graphics)->picture);
}

// The mask as cairo alpha: 255 - red of each mask pixel. Null when the
// picture has no usable desktop mask.
cairo_surface_t* CairoMaskAlpha(const PictureData* src) {
  const PictureData* m = src->mask ? PictureRecord(src->mask) : nullptr;
  if (!m || m->backing != Backing::Cairo || cairo_surface_get_type(m->surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    return nullptr;
  }
  int w = PictureWidth(m), h = PictureHeight(m);
  // Painting the mask into RGB24 gives one known pixel layout whatever format the mask has. The
  // new surface starts black, so transparent parts of the mask end up black and thus opaque.
  cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(rgb);
  cairo_set_source_surface(cr, m->surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // cairo requires a flush before the pixels are accessed directly, and a mark_dirty after they
  // have been written.
  cairo_surface_flush(rgb);
  cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_surface_flush(alpha);
  const unsigned char* from = cairo_image_surface_get_data(rgb);
  unsigned char* to = cairo_image_surface_get_data(alpha);
  if (from && to) {
    // The rows differ in length, four bytes per pixel against one, and cairo may pad either, so
    // each surface needs its own stride. Offset 2 is the red byte on a little-endian machine.
    // White (255) becomes alpha 0 and black becomes 255.
    int fromStride = cairo_image_surface_get_stride(rgb), toStride = cairo_image_surface_get_stride(alpha);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        to[y * toStride + x] = static_cast<unsigned char>(255 - from[y * fromStride + x * 4 + 2]);
    }
  }
  cairo_surface_mark_dirty(alpha);
  cairo_surface_destroy(rgb);
  return alpha;
}

void DrawCairo(PictureData* dst, PictureData* src, double x, double y, double w1, double h1, double sx, double sy,
               double w2, double h2) {
  cairo_surface_t* mask = CairoMaskAlpha(src);
  cairo_t* cr = dst->cr;
  cairo_save(cr);
  // The clip is set before the scaling, so it is in target units and limits the drawing to w1 by
  // h1.
  cairo_rectangle(cr, x, y, w1, h1);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Maps the source rectangle onto the target. With w1 = 100 and w2 = 50 the factor is 2, so the
  // source column sx + 10 lands at x + 20.
  cairo_scale(cr, w1 / w2, h1 / h2);
  cairo_set_source_surface(cr, src->surface, -sx, -sy);
  if (mask) {
    // The mask uses the same offset as the picture, which keeps the two aligned under the scaling.
    cairo_mask_surface(cr, mask, -sx, -sy);
    cairo_surface_destroy(mask);
  } else {
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// A true-colour copy of the image whose alpha is lowered by the mask: a
// mask pixel of red r keeps (255 - r) / 255 of the opacity; outside the mask
// nothing stays.
gdImagePtr GDMasked(gdImagePtr image, gdImagePtr mask) {
  int w = gdImageSX(image), h = gdImageSY(image);
  gdImagePtr copy = gdImageCreateTrueColor(w, h);
  if (!copy) return nullptr;
  // With blending off, gdImageSetPixel stores the colour with its alpha instead of mixing it into
  // the blank copy.
  gdImageAlphaBlending(copy, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int c = gdImageGetTrueColorPixel(image, x, y);
      int keep = gdImageBoundsSafe(mask, x, y) ? 255 - gdTrueColorGetRed(gdImageGetTrueColorPixel(mask, x, y)) : 0;
      // gd counts alpha from 0 (opaque) to 127 (transparent), hence the two subtractions. An
      // opaque pixel under mask red 55 keeps 200: 127 * 200 / 255 = 99, stored as alpha 28.
      int opacity = (gdAlphaTransparent - gdTrueColorGetAlpha(c)) * keep / 255;
      gdImageSetPixel(copy, x, y,
                      gdTrueColorAlpha(gdTrueColorGetRed(c), gdTrueColorGetGreen(c), gdTrueColorGetBlue(c),
                                       gdAlphaTransparent - opacity));
    }
  }
  return copy;
}

void DrawGD(PictureData* dst, PictureData* src, double x, double y, double w1, double h1, double sx, double sy,
            double w2, double h2) {
  const PictureData* m = src->mask ? PictureRecord(src->mask) : nullptr;
  gdImagePtr from = src->image;
  gdImagePtr masked = m && m->backing == Backing::GD ? GDMasked(src->image, m->image) : nullptr;
  if (masked) from = masked;
  auto i = [](double v) { return static_cast<int>(v); };
  // The target's blending mode is saved and put back, so drawing with alpha does not change how
  // later calls write to that image.
  int blending = dst->image->alphaBlendingFlag;
  gdImageAlphaBlending(dst->image, 1);
  // Equal sizes are copied pixel by pixel; only a real change of size is resampled.
  if (w1 == w2 && h1 == h2) {
    gdImageCopy(dst->image, from, i(x), i(y), i(sx), i(sy), i(w2), i(h2));
  } else {
    gdImageCopyResampled(dst->image, from, i(x), i(y), i(sx), i(sy), i(w1), i(h1), i(w2), i(h2));
  }
  gdImageAlphaBlending(dst->image, blending);
  if (masked) gdImageDestroy(masked);
}

// newObject fills the instance record with a poison byte, so the pointer must be cleared here
// before the destructor or TargetOf can read it.
void Graphics_Hook(REALobject o) { Rec(o)->picture = nullptr; }

void Graphics_Destructor(REALobject o) {
  // unlockObject ignores null, so a Graphics that never got a picture is destroyed without a
  // report.
  Host::current().unlockObject(Rec(o)->picture);
  Rec(o)->picture = nullptr;
}

void Graphics_DrawPicture(REALobject o, REALobject image, double x, double y, double w1, double h1, double sx,
                          double sy, double w2, double h2) {
  DrawPictureInto(o, image, x, y, w1, h1, sx, sy, w2, h2);
}

// The last method exists from host 2018.02 only.
PluginMethodRecord gGraphicsMethods[] = {
    {Fn(Graphics_DrawPicture), nullptr,
     "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as Double,sx as Double,sy as Double,w2 "
     "as Double,h2 as Double)",
     4, 0, nullptr},
};

REALclassDefinition gGraphicsClass = {
    .version = 13,
    .name = "Graphics",
    .dataSize = sizeof(GraphicsData),
    .constructor = Graphics_Hook,
    .destructor = Graphics_Destructor,
    .methods = gGraphicsMethods,
    .methodCount = std::size(gGraphicsMethods),
    .flags = kClassFlagConsoleSafe,
};

}  // namespace

// Returns an object with one reference for the caller. The picture is locked as well, so it lives
// at least as long as the Graphics that draws into it.
REALobject NewGraphics(REALobject picture) {
  Host& h = Host::current();
  REALobject g = h.newObject(h.findClass("Graphics"));
  h.lockObject(picture);
  Rec(g)->picture = picture;
  return g;
}

void DrawPictureInto(REALobject graphics, REALobject image, double x, double y, double w1, double h1, double sx,
                     double sy, double w2, double h2) {
  PictureData* dst = TargetOf(graphics);
  PictureData* src = PictureRecord(image);
  // Both pictures must use the same backing, and drawing a picture into itself does nothing. Every
  // refusal here is silent.
  if (!dst || !src || dst == src || dst->backing == Backing::None || dst->backing != src->backing) return;
  for (double v : {x, y, w1, h1, sx, sy, w2, h2}) {
    // Written as a negated <= so that NaN, for which each comparison is false, is refused too.
    if (!(std::fabs(v) <= kMaxCoordinate)) return;
  }
  // Positive source sizes also keep the divisions in DrawCairo away from zero.
  if (!(w1 > 0 && h1 > 0 && w2 > 0 && h2 > 0)) return;
  if (dst->backing == Backing::Cairo) {
    DrawCairo(dst, src, x, y, w1, h1, sx, sy, w2, h2);
  } else {
    DrawGD(dst, src, x, y, w1, h1, sx, sy, w2, h2);
  }
}

void RuntimeGraphicsDrawPicture(REALobject graphics, REALobject picture, RBInteger x, RBInteger y, RBInteger w1,
                                RBInteger h1, RBInteger sx, RBInteger sy, RBInteger w2, RBInteger h2) {
  auto d = [](RBInteger v) { return static_cast<double>(v); };
  // Integers too large for a double to hold exactly are far beyond kMaxCoordinate, so they are
  // refused rather than drawn in the wrong place.
  DrawPictureInto(graphics, picture, d(x), d(y), d(w1), d(h1), d(sx), d(sy), d(w2), d(h2));
}

void RegisterGraphicsClass(Host& host) {
  // Set on each registration, because the static record is shared by successive hosts that may
  // have different versions.
  gGraphicsClass.methodCount = host.version() >= kDrawPictureHostVersion ? std::size(gGraphicsMethods) : 0;
  host.registerClassFrom(&gGraphicsClass, "host", "", nullptr);
}

// registerClassFrom refuses a record whose offset is not zero, so this must run before the next
// Host registers the class.
void ResetGraphicsClassRecord() { gGraphicsClass.dataOffset = 0; }

}  // namespace vthost
