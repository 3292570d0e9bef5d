// What the host's Picture and Graphics classes share: the Picture record and
// the drawing of one picture into another.
#pragma once

#include <cairo.h>
#include <gd.h>

#include "HostInternal.h"

namespace vthost {

// What backs a picture.
enum class Backing : uint8_t { None, Cairo, GD };

// The instance record of the host class Picture.
struct PictureData {
  Backing backing;
  cairo_surface_t* surface;  // Cairo: an image surface (or a test's surface)
  cairo_t* cr;               // Cairo: a context on it, the native handle
  gdImagePtr image;          // GD: the native handle
  REALobject mask;           // one reference, or null
  RBInteger depth;
  RBInteger horizontalResolution;
  RBInteger verticalResolution;
  RBInteger imageCount;
  RBBoolean hasAlpha;
  int64_t locks;  // descriptions locked and not yet unlocked
};

// The record of a live Picture (or of an object of a subclass), else null.
PictureData* PictureRecord(REALobject obj);
// Width and height of the picture's image; 0 when it has none.
int32_t PictureWidth(const PictureData* p);
int32_t PictureHeight(const PictureData* p);

// A new picture backed as asked, with one reference: depth 32, 24 or 16
// filled with `fill` (&hRRGGBB, opaque), or an alpha picture (transparent).
// The picture has no image when the size or depth cannot be made.
REALobject NewPictureOf(Backing backing, RBInteger width, RBInteger height, RBInteger depth, bool alpha, uint32_t fill);

// A Graphics that draws into `picture` (holds a reference to it).
REALobject NewGraphics(REALobject picture);

// Graphics.DrawPicture: the part (sx, sy, w2, h2) of `image`, scaled to
// (x, y, w1, h1) of the graphics' picture, composited over it through the
// image's mask. Nothing is drawn between pictures of different backings,
// from a picture onto itself, or for empty or non-finite rectangles.
void DrawPictureInto(REALobject graphics, REALobject image, double x, double y, double w1, double h1, double sx,
                     double sy, double w2, double h2);

// Host entries: "lockPictureDescription", "unlockPictureDescription" and
// "RuntimeGraphicsDrawPicture".
RBBoolean LockPictureDescription(REALobject picture, REALpictureDescription* out);
void UnlockPictureDescription(REALobject picture);
void RuntimeGraphicsDrawPicture(REALobject graphics, REALobject picture, RBInteger x, RBInteger y, RBInteger w1,
                                RBInteger h1, RBInteger sx, RBInteger sy, RBInteger w2, RBInteger h2);

// Graphics (its Double DrawPicture exists from host 2018.02); Picture and
// Graphics are registered by RegisterPictureClasses (HostInternal.h).
void RegisterGraphicsClass(Host& host);
void ResetGraphicsClassRecord();

}  // namespace vthost
