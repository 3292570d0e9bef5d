// The host class Picture: cairo image surfaces in desktop programs, libgd
// true-colour images in console programs; masks, resolutions, a Graphics to
// draw with, and the picture description that plug-ins lock to reach the
// pixels.
#include "Pictures.h"

#include <iterator>

#include "PictureInternal.h"

namespace vthost {

namespace {

// Sides beyond cairo's limit for image surfaces are refused on both
// backings.
constexpr RBInteger kMaxSide = 32767;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr RBInteger kDefaultResolution = 72;

// Declared ahead of its definition because Rec reads dataOffset, while the definition at the end
// of the tables needs the functions that call Rec.
extern REALclassDefinition gPictureClass;

// Reaches the instance record by adding the offset that registration wrote into gPictureClass. It
// checks nothing, so the object must be a Picture or a subclass; PictureRecord is the checked way
// in.
PictureData* Rec(REALobject o) {
  return reinterpret_cast<PictureData*>(reinterpret_cast<char*>(o) + gPictureClass.dataOffset);
}

// Only a console program gets libgd; each other kind of program gets cairo.
Backing BackingOfHost() { return Host::current().appKind() == AppKind::Console ? Backing::GD : Backing::Cairo; }

// Leaves the record in the empty state that the rest of the code tests for, Backing::None with
// null pointers, so a second call does nothing. Mask, locks, depth and resolutions are not
// touched.
void FreeImage(PictureData* p) {
  if (p->cr) cairo_destroy(p->cr);
  if (p->surface) cairo_surface_destroy(p->surface);
  if (p->image) gdImageDestroy(p->image);
  p->cr = nullptr;
  p->surface = nullptr;
  p->image = nullptr;
  p->backing = Backing::None;
}

// Takes over one reference to `surface` and puts a context on it.
void UseSurface(PictureData* p, cairo_surface_t* surface) {
  // cairo reports failure through an object in an error state and not through a null pointer, so
  // the status is what tells. The reference is dropped here too, since the caller has given it up
  // either way.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  // The record is written only once both surface and context are good; after a failure it still
  // says Backing::None and nothing is half set.
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return;
  }
  p->backing = Backing::Cairo;
  p->surface = surface;
  p->cr = cr;
}

// The picture owns the image from here on. A null image, as libgd returns when it cannot create
// one, leaves the record empty.
void UseImage(PictureData* p, gdImagePtr image) {
  if (!image) return;
  p->backing = Backing::GD;
  p->image = image;
}

// Depths 32 and 24 share RGB24, which cairo stores in four bytes a pixel with the top one unused.
// Alpha overrides the depth, and a depth with no format, such as 8, leaves the picture empty.
void MakeCairo(PictureData* p, RBInteger width, RBInteger height, RBInteger depth, bool alpha, uint32_t fill) {
  cairo_format_t format;
  if (alpha) {
    format = CAIRO_FORMAT_ARGB32;
  } else if (depth == 32 || depth == 24) {
    format = CAIRO_FORMAT_RGB24;
  } else if (depth == 16) {
    format = CAIRO_FORMAT_RGB16_565;
  } else {
    return;
  }
  UseSurface(p, cairo_image_surface_create(format, static_cast<int>(width), static_cast<int>(height)));
  if (!p->cr || alpha) return;  // a new ARGB32 surface is transparent
  // The fill is 0xRRGGBB and cairo wants fractions: 0xFF8000 splits into 255, 128 and 0, giving
  // 1.0, about 0.5 and 0.0.
  cairo_set_source_rgb(p->cr, ((fill >> 16) & 0xFF) / 255.0, ((fill >> 8) & 0xFF) / 255.0, (fill & 0xFF) / 255.0);
  cairo_paint(p->cr);
  // Pending drawing must be finished before anyone reads the pixels directly from the surface's
  // memory.
  cairo_surface_flush(p->surface);
}

// True-colour images are written with blending off, so that drawing and
// plug-ins store alpha as given; depth 8 makes a palette image.
void MakeGD(PictureData* p, RBInteger width, RBInteger height, RBInteger depth, bool alpha, uint32_t fill) {
  int w = static_cast<int>(width), h = static_cast<int>(height);
  if (!alpha && depth == 8) {
    UseImage(p, gdImageCreate(w, h));
    // The first colour allocated gets index 0, and a new palette image has index 0 in each pixel,
    // so this one call also fills the image.
    if (p->image) gdImageColorAllocate(p->image, (fill >> 16) & 0xFF, (fill >> 8) & 0xFF, fill & 0xFF);
    return;
  }
  if (!alpha && depth != 32 && depth != 24 && depth != 16) return;
  UseImage(p, gdImageCreateTrueColor(w, h));
  if (!p->image) return;
  // Blending has to be off before the fill below: with it on, painting a fully transparent colour
  // would leave the opaque black of a new image in place.
  gdImageAlphaBlending(p->image, 0);
  gdImageSaveAlpha(p->image, 1);
  // In libgd alpha 0 is opaque and 127 transparent, the reverse of the usual sense. Masking the
  // fill to 24 bits therefore makes it opaque, while the alpha case starts as transparent black.
  int colour = alpha ? gdTrueColorAlpha(0, 0, 0, gdAlphaTransparent) : static_cast<int>(fill & 0xFFFFFF);
  // libgd includes both corners, hence the minus one.
  gdImageFilledRectangle(p->image, 0, 0, w - 1, h - 1, colour);
}

// Replaces whatever image the record has. Depth and alpha flag are set even when no image results,
// so such a picture still answers "Depth" but has width and height 0 and Backing::None.
void Make(PictureData* p, Backing backing, RBInteger width, RBInteger height, RBInteger depth, bool alpha,
          uint32_t fill) {
  FreeImage(p);
  p->depth = alpha ? 32 : depth;
  p->hasAlpha = alpha ? 1 : 0;
  // A side of 32767 passes and 32768 does not. The check also keeps the casts to int in MakeCairo
  // and MakeGD from losing bits.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
  if (backing == Backing::Cairo) {
    MakeCairo(p, width, height, depth, alpha, fill);
  } else {
    MakeGD(p, width, height, depth, alpha, fill);
  }
}

// Gives the record its starting values before any Make: no image, no mask, depth 32, one image
// counted, no locks. FreeImage reads these pointers, so they must be null by then.
void Picture_Hook(REALobject o) {
  *Rec(o) = PictureData{Backing::None,      nullptr, nullptr, nullptr, nullptr, 32, kDefaultResolution,
                        kDefaultResolution, 1,       0,       0};
}

void Picture_Destructor(REALobject o) {
  PictureData* p = Rec(o);
  Host& h = Host::current();
  // The host keeps a total over all pictures. Locks still open can no longer be undone through
  // this object, so they are taken off here: with two open, the total drops by two and one problem
  // is reported.
  if (p->locks) {
    h.notePictureLocks(-p->locks);
    h.overRelease("picture released while its description was locked");
  }
  // Gives back the one reference the picture holds on its mask, whether it came from creating the
  // mask or from Picture_SetMask.
  h.unlockObject(p->mask);
  p->mask = nullptr;
  FreeImage(p);
}

// Bad arguments do not fail the construction; they leave an empty picture. Depth 8 gives a palette
// image in a console program but no image in a desktop one.
void Picture_Constructor(REALobject o, RBInteger width, RBInteger height, RBInteger depth) {
  Make(Rec(o), BackingOfHost(), width, height, depth, false, kWhite);
}

void Picture_ConstructorWithAlpha(REALobject o, RBInteger width, RBInteger height) {
  Make(Rec(o), BackingOfHost(), width, height, 32, true, 0);
}

// Pictures with an alpha channel have no mask. A new mask is black (opaque)
// and of the picture's size and backing.
REALobject Picture_GetMask(REALobject o, RBBoolean create) {
  PictureData* p = Rec(o);
  // An empty picture has no size or backing to copy, so it gets no mask even when one is asked
  // for.
  if (p->hasAlpha || p->backing == Backing::None) return nullptr;
  // The reference from creation stays with the picture, so later calls answer the same mask and
  // drawing on it lasts.
  if (!p->mask && create) {
    p->mask = NewPictureOf(p->backing, PictureWidth(p), PictureHeight(p), 32, false, kBlack);
  }
  // The caller gets a reference of its own beside the picture's, and must release it.
  Host::current().lockObject(p->mask);
  return p->mask;
}

// Takes any picture as the mask, whatever its size; nil removes the mask.
void Picture_SetMask(REALobject o, REALobject mask) {
  PictureData* p = Rec(o);
  // These cases are ignored without a report. A picture that was its own mask would hold a
  // reference to itself and never be released.
  if (p->hasAlpha || mask == o || (mask && !PictureRecord(mask))) return;
  Host& h = Host::current();
  // The new mask is locked before the old one is unlocked because they may be the same object; the
  // other order could destroy it when the picture held the last reference.
  h.lockObject(mask);
  h.unlockObject(p->mask);
  p->mask = mask;
}

// The second parameter of these accessors is the param of the property record. It is 0 for all of
// them here and goes unused.
RBInteger Picture_Width(REALobject o, intptr_t) { return PictureWidth(Rec(o)); }
RBInteger Picture_Height(REALobject o, intptr_t) { return PictureHeight(Rec(o)); }
RBInteger Picture_Depth(REALobject o, intptr_t) { return Rec(o)->depth; }
RBBoolean Picture_HasAlphaChannel(REALobject o, intptr_t) { return Rec(o)->hasAlpha; }
RBInteger Picture_ImageCount(REALobject o, intptr_t) { return Rec(o)->imageCount; }
RBInteger Picture_HorizontalResolution(REALobject o, intptr_t) { return Rec(o)->horizontalResolution; }
void Picture_SetHorizontalResolution(REALobject o, intptr_t, RBInteger v) { Rec(o)->horizontalResolution = v; }
RBInteger Picture_VerticalResolution(REALobject o, intptr_t) { return Rec(o)->verticalResolution; }
void Picture_SetVerticalResolution(REALobject o, intptr_t, RBInteger v) { Rec(o)->verticalResolution = v; }
REALobject Picture_Graphics(REALobject o, intptr_t) {
  return Rec(o)->backing == Backing::None ? nullptr : NewGraphics(o);
}

// A null setter makes a property read-only: Host::setProperty answers false for it. The accessors
// must keep the signatures that getProperty and setProperty cast them to, an 8-byte or 1-byte
// value by declared type.
PluginPropertyRecord gPictureProperties[] = {
    {0, "Width", "Integer", 4, Fn(Picture_Width), nullptr, 0, {}},
    {0, "Height", "Integer", 4, Fn(Picture_Height), nullptr, 0, {}},
    {0, "Depth", "Integer", 4, Fn(Picture_Depth), nullptr, 0, {}},
    {0, "HasAlphaChannel", "Boolean", 4, Fn(Picture_HasAlphaChannel), nullptr, 0, {}},
    {0, "ImageCount", "Integer", 4, Fn(Picture_ImageCount), nullptr, 0, {}},
    {0,
     "HorizontalResolution",
     "Integer",
     4,
     Fn(Picture_HorizontalResolution),
     Fn(Picture_SetHorizontalResolution),
     0,
     {}},
    {0, "VerticalResolution", "Integer", 4, Fn(Picture_VerticalResolution), Fn(Picture_SetVerticalResolution), 0, {}},
    {0, "Graphics", "Graphics", 4, Fn(Picture_Graphics), nullptr, 0, {}},
};

// The two constructors differ only in the Depth parameter; leaving it out is how a program asks
// for an alpha channel.
PluginMethodRecord gPictureMethods[] = {
    {Fn(Picture_Constructor), nullptr, "Constructor(width as Integer, height as Integer, Depth as Integer)", 4, 0,
     nullptr},
    {Fn(Picture_ConstructorWithAlpha), nullptr, "Constructor(width as Integer, height as Integer)", 4, 0, nullptr},
    {Fn(Picture_GetMask), nullptr, "Mask(Create as Boolean) as Picture", 4, 0, nullptr},
    {Fn(Picture_SetMask), nullptr, "Mask(assigns newMask as Picture)", 4, 0, nullptr},
};

// The .constructor here is the record's initialiser, apart from the "Constructor" methods a
// program calls. dataOffset is left at zero, as registration demands.
REALclassDefinition gPictureClass = {
    .version = 13,
    .name = "Picture",
    .dataSize = sizeof(PictureData),
    .constructor = Picture_Hook,
    .destructor = Picture_Destructor,
    .properties = gPictureProperties,
    .propertyCount = std::size(gPictureProperties),
    .methods = gPictureMethods,
    .methodCount = std::size(gPictureMethods),
    .flags = kClassFlagConsoleSafe,
};

// The lookup is by name in the current Host, so RegisterPictureClasses must have run on it.
REALobject NewPictureObject() {
  Host& h = Host::current();
  return h.newObject(h.findClass("Picture"));
}

}  // namespace

// Walking up the superclasses lets subclasses of Picture pass. The match is on the class record's
// address, so another class that merely has the name does not.
PictureData* PictureRecord(REALobject obj) {
  for (const ClassInfo* c = Host::current().classOf(obj); c; c = c->super) {
    if (c->def == &gPictureClass) return Rec(obj);
  }
  return nullptr;
}

// Answers 0 for an empty picture, and also for an adopted surface that is not an image surface,
// since cairo gives 0 for those.
int32_t PictureWidth(const PictureData* p) {
  if (p->surface) return cairo_image_surface_get_width(p->surface);
  return p->image ? gdImageSX(p->image) : 0;
}

int32_t PictureHeight(const PictureData* p) {
  if (p->surface) return cairo_image_surface_get_height(p->surface);
  return p->image ? gdImageSY(p->image) : 0;
}

// The backing is a parameter, not taken from the kind of program, so that a mask always matches
// its picture. An object comes back even when Make refuses the size or depth; the caller owns it.
REALobject NewPictureOf(Backing backing, RBInteger width, RBInteger height, RBInteger depth, bool alpha,
                        uint32_t fill) {
  REALobject o = NewPictureObject();
  Make(Rec(o), backing, width, height, depth, alpha, fill);
  return o;
}

// ---- The description entries ----

RBBoolean LockPictureDescription(REALobject picture, REALpictureDescription* out) {
  // The description is cleared before the picture is looked at, so a caller that ignores a 0
  // result finds no stale handle in it.
  if (!out) return 0;
  *out = REALpictureDescription{};
  PictureData* p = PictureRecord(picture);
  if (!p || p->backing == Backing::None) return 0;
  if (p->backing == Backing::Cairo) {
    *out = REALpictureDescription{kPictureTypeCairo, p->cr, PictureWidth(p), PictureHeight(p)};
  } else {
    *out = REALpictureDescription{kPictureTypeGDImage, p->image, PictureWidth(p), PictureHeight(p)};
  }
  // Locks count and do not exclude one another: two successful locks need two unlocks. The handle
  // stays the picture's own, and nothing is copied.
  ++p->locks;
  Host::current().notePictureLocks(1);
  return 1;
}

void UnlockPictureDescription(REALobject picture) {
  PictureData* p = PictureRecord(picture);
  Host& h = Host::current();
  // A surplus unlock is reported and changes neither count, so neither can go below zero through
  // it.
  if (!p || p->locks == 0) {
    h.overRelease(p ? "unlock of a picture description that is not locked" : "unlock of a description of no picture");
    return;
  }
  --p->locks;
  h.notePictureLocks(-1);
}

// ---- Registration ----

void RegisterPictureClasses(Host& host) {
  host.registerClassFrom(&gPictureClass, "host", "", nullptr);
  RegisterGraphicsClass(host);
}

// The class records are static and outlive a Host. Registration refuses a record whose dataOffset
// is not zero, so this has to run before the classes are registered with another Host.
void ResetPictureClassRecords() {
  gPictureClass.dataOffset = 0;
  ResetGraphicsClassRecord();
}

// ---- Test access ----

cairo_surface_t* PictureSurface(const Object& picture) {
  // The pointer is borrowed: no reference is added, and it lasts only as long as the picture's
  // image does.
  PictureData* p = PictureRecord(picture.get());
  return p ? p->surface : nullptr;
}

cairo_t* PictureContext(const Object& picture) {
  PictureData* p = PictureRecord(picture.get());
  return p ? p->cr : nullptr;
}

gdImagePtr PictureImage(const Object& picture) {
  PictureData* p = PictureRecord(picture.get());
  return p ? p->image : nullptr;
}

Object AdoptPicture(Host&, cairo_surface_t* surface, bool hasAlpha) {
  Object picture = Object::Adopt(NewPictureObject());
  PictureData* p = Rec(picture.get());
  // UseSurface consumes a reference in success and failure alike, so it is given an extra one and
  // the caller's own stays intact.
  UseSurface(p, cairo_surface_reference(surface));
  p->hasAlpha = hasAlpha ? 1 : 0;
  return picture;
}

Object AdoptPicture(Host&, gdImagePtr image, bool hasAlpha) {
  Object picture = Object::Adopt(NewPictureObject());
  PictureData* p = Rec(picture.get());
  // No copy is made, so the caller must not destroy the image afterwards.
  UseImage(p, image);
  p->hasAlpha = hasAlpha ? 1 : 0;
  return picture;
}

void SetPictureImageCount(const Object& picture, int64_t count) {
  if (PictureData* p = PictureRecord(picture.get())) p->imageCount = count;
}

}  // namespace vthost
