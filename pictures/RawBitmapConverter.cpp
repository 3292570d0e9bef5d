// VTRawBitmapConverter: class RawBitmapConverter, which moves images between
// RawBitmap objects and the Pictures of desktop programs. On Linux a desktop
// Picture is a cairo context on an image surface whose pixels are 4 bytes,
// blue, green, red and alpha, colours premultiplied by alpha.
#include <cairo.h>

#include <iterator>

#include "HostPictures.h"
#include "MemoryBlocks.h"
#include "PictureConversion.h"
#include "PluginFrame.h"
#include "RawBitmapSupport.h"

namespace {

constexpr double kDrawPictureMethodHostVersion = 2018.02;
constexpr const char* kDrawPictureDeclaration =
    "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as Double,sx as Double,sy as Double,w2 as "
    "Double,h2 as Double)";

double g_XojoVersion = 0;

struct RawBitmapConverterData {
  uint8_t unused;
};

// The cairo image surface behind a locked description, or null when the
// picture is not a cairo picture.
cairo_surface_t* TargetSurface(const REALpictureDescription& d) {
  if (d.pictureType != kPictureTypeCairo || !d.pictureData) return nullptr;
  return cairo_get_target(static_cast<cairo_t*>(d.pictureData));
}

// Pictures of cairo formats with 4-byte blue, green, red, alpha pixels: ARGB32
// and (without alpha) RGB24.
bool LockEPixels(REALobject picture, bool withAlpha, EBitmap* out) {
  *out = EBitmap{};
  out->picture = picture;
  if (!REALLockPictureDescriptionWithNativeType(picture, &out->description)) return false;
  cairo_surface_t* surface = TargetSurface(out->description);
  bool usable = surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE;
  if (usable) {
    cairo_format_t format = cairo_image_surface_get_format(surface);
    cairo_surface_flush(surface);
    usable = (format == CAIRO_FORMAT_ARGB32 || (!withAlpha && format == CAIRO_FORMAT_RGB24)) &&
             cairo_image_surface_get_data(surface) &&
             cairo_image_surface_get_width(surface) == out->description.width &&
             cairo_image_surface_get_height(surface) == out->description.height;
  }
  if (!usable) {
    REALUnlockPictureDescription(picture);
    return false;
  }
  out->surface = surface;
  out->width = out->description.width;
  out->height = out->description.height;
  out->pixels = cairo_image_surface_get_data(surface);
  out->stride = cairo_image_surface_get_stride(surface);
  return true;
}

void UnlockEPixels(EBitmap* bitmap, bool dirty) {
  if (dirty) cairo_surface_mark_dirty(static_cast<cairo_surface_t*>(bitmap->surface));
  REALUnlockPictureDescription(bitmap->picture);
}

// Premultiplied: each colour c is stored as (a + 1) * c >> 8.
void StorePremultiplied(uint8_t* px, const uint8_t* rgba) {
  const unsigned a = rgba[3];
  px[0] = static_cast<uint8_t>((a + 1) * rgba[2] >> 8);
  px[1] = static_cast<uint8_t>((a + 1) * rgba[1] >> 8);
  px[2] = static_cast<uint8_t>((a + 1) * rgba[0] >> 8);
  px[3] = static_cast<uint8_t>(a);
}

// Each colour c is read back as trunc(c * 256 / (a + 1)), its low 8 bits.
void LoadPremultiplied(const uint8_t* px, uint8_t* rgba) {
  const unsigned a = px[3];
  rgba[0] = static_cast<uint8_t>(px[2] * 256u / (a + 1));
  rgba[1] = static_cast<uint8_t>(px[1] * 256u / (a + 1));
  rgba[2] = static_cast<uint8_t>(px[0] * 256u / (a + 1));
  rgba[3] = static_cast<uint8_t>(a);
}

int SurfaceBits(cairo_surface_t* surface) {
  switch (cairo_image_surface_get_format(surface)) {
    case CAIRO_FORMAT_ARGB32:
    case CAIRO_FORMAT_RGB24:
    case CAIRO_FORMAT_RGB30:
      return 32;
    case CAIRO_FORMAT_A8:
      return 8;
    case CAIRO_FORMAT_A1:
      return 1;
    default:
      return 16;
  }
}

// Draws `picture` over the whole of `target` through the host.
bool DrawWhole(REALobject target, REALobject picture, RBInteger width, RBInteger height) {
  REALobject graphics = nullptr;
  if (!REALGetPropValueObject(target, "Graphics", &graphics) || !graphics) return false;
  bool drawn = false;
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  if (g_XojoVersion >= kDrawPictureMethodHostVersion) {
    using DrawPicture =
        void (*)(REALobject, REALobject, double, double, double, double, double, double, double, double);
    if (auto draw = reinterpret_cast<DrawPicture>(REALLoadObjectMethod(graphics, kDrawPictureDeclaration))) {
      draw(graphics, picture, 0, 0, w, h, 0, 0, w, h);
      drawn = true;
    }
  } else if (auto draw = reinterpret_cast<REALGraphicsDrawPictureProc>(HCallResolver(kGraphicsDrawPictureEntry))) {
    draw(graphics, picture, 0, 0, width, height, 0, 0, width, height);
    drawn = true;
  }
  REALUnlockObject(graphics);
  return drawn;
}

// The picture itself (one more reference) when its surface has at least
// `bits` bits a pixel, else a copy drawn into a new picture of that depth
// (with an alpha channel for 32). Pictures that are not cairo pictures give
// nil: no other desktop kind exists here.
REALobject EnsurePictureBits(REALobject picture, int bits) {
  REALpictureDescription d;
  if (!REALLockPictureDescriptionWithNativeType(picture, &d)) return nullptr;
  cairo_surface_t* surface = TargetSurface(d);
  const int have = surface ? SurfaceBits(surface) : 0;
  REALUnlockPictureDescription(picture);
  if (!surface) return nullptr;
  if (have >= bits) {
    REALLockObject(picture);
    return picture;
  }
  REALobject copy = bits == 32 ? NewAlphaPicture(d.width, d.height) : NewPicture(d.width, d.height, bits);
  if (copy && !DrawWhole(copy, picture, d.width, d.height)) {
    REALUnlockObject(copy);
    copy = nullptr;
  }
  return copy;
}

const PictureKind kCairoPictures = {
    .Lock = LockEPixels,
    .Unlock = UnlockEPixels,
    .StoreWithAlpha = StorePremultiplied,
    .LoadWithAlpha = LoadPremultiplied,
    .EnsureBits = EnsurePictureBits,
    .premultiplied = true,
};

REALobject RawBitmapConverter_ToPicture(REALobject image, RBBoolean favorAlphaChannelOverMask) {
  return ConvertToPicture(kCairoPictures, image, favorAlphaChannelOverMask != 0);
}

REALobject RawBitmapConverter_FromPicture(REALobject image) { return ConvertFromPicture(kCairoPictures, image); }

void RawBitmapConverter_Constructor(REALobject) {}
void RawBitmapConverter_Destructor(REALobject) {}

PluginMethodRecord RawBitmapConverterSharedMethods[] = {
    MethodRecord(RawBitmapConverter_ToPicture,
                 "ToPicture(image as RawBitmap, favorAlphaChannelOverMask as Boolean = false) as Picture", 0),
    MethodRecord(RawBitmapConverter_FromPicture, "FromPicture(image as Picture) as RawBitmap", 0),
};

REALclassDefinition RawBitmapConverterClass = {
    .version = kPluginVersion13,
    .name = "RawBitmapConverter",
    .dataSize = sizeof(RawBitmapConverterData),
    .constructor = RawBitmapConverter_Constructor,
    .destructor = RawBitmapConverter_Destructor,
    .interfaces = "",
    .sharedMethods = RawBitmapConverterSharedMethods,
    .sharedMethodCount = std::size(RawBitmapConverterSharedMethods),
};

}  // namespace

// No version gate; the class keeps its flags 0 (not for console programs).
void PluginEntry() {
  ResetPictureCaches();
  ResetMemoryBlockCaches();
  g_XojoVersion = REALGetRBVersion();
  InitializeRawBitmapSupport();
  REALRegisterClass(&RawBitmapConverterClass);
}
