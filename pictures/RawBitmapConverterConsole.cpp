// VTRBConverterCons: class RawBitmapConverterConsole, which moves images
// between RawBitmap objects and the Pictures of console programs. A console
// Picture is a libgd true-colour image: a table of rows of 32-bit 0xAARRGGBB
// values (blue, green, red, alpha in memory), with a 7-bit alpha, 0 opaque
// and 127 transparent, and colours not premultiplied. Only libgd's image
// record is used, not the library.
#include <gd.h>

#include <cstddef>
#include <iterator>

#include "HostPictures.h"
#include "MemoryBlocks.h"
#include "PictureConversion.h"
#include "PluginFrame.h"
#include "RawBitmapSupport.h"

static_assert(offsetof(gdImage, tpixels) == 7256, "the row table of libgd's 64-bit image record");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are read as blue, green, red, alpha bytes");

namespace {

struct RawBitmapConverterConsoleData {
  uint8_t unused;
};

// True-colour images only: a palette image has no row table.
bool LockGDPixels(REALobject picture, bool, EBitmap* out) {
  *out = EBitmap{};
  out->picture = picture;
  if (!REALLockPictureDescriptionWithNativeType(picture, &out->description)) return false;
  const REALpictureDescription& d = out->description;
  auto* image = d.pictureType == kPictureTypeGDImage ? static_cast<gdImagePtr>(d.pictureData) : nullptr;
  if (!image || !image->trueColor || !image->tpixels || image->sx != d.width || image->sy != d.height) {
    REALUnlockPictureDescription(picture);
    return false;
  }
  out->width = d.width;
  out->height = d.height;
  out->rowTable = image->tpixels;
  return true;
}

void UnlockGDPixels(EBitmap* bitmap, bool) { REALUnlockPictureDescription(bitmap->picture); }

// Alpha a is stored as 127 - (a >> 1).
void StoreAlpha7(uint8_t* px, const uint8_t* rgba) {
  px[0] = rgba[2];
  px[1] = rgba[1];
  px[2] = rgba[0];
  px[3] = static_cast<uint8_t>(gdAlphaTransparent - (rgba[3] >> 1));
}

// A 7-bit alpha A is read as 0 when transparent (127), else 255 - 2 * A.
void LoadAlpha7(const uint8_t* px, uint8_t* rgba) {
  const int a7 = px[3] & gdAlphaMax;
  rgba[0] = px[2];
  rgba[1] = px[1];
  rgba[2] = px[0];
  rgba[3] = static_cast<uint8_t>(a7 == gdAlphaTransparent ? 0 : 255 - 2 * a7);
}

const PictureKind kGDPictures = {
    .Lock = LockGDPixels,
    .Unlock = UnlockGDPixels,
    .StoreWithAlpha = StoreAlpha7,
    .LoadWithAlpha = LoadAlpha7,
    .EnsureBits = nullptr,
    .premultiplied = false,
};

// A bitmap with alpha always becomes a picture with an alpha channel.
REALobject RawBitmapConverterConsole_ToPicture(REALobject image) { return ConvertToPicture(kGDPictures, image, true); }

REALobject RawBitmapConverterConsole_FromPicture(REALobject image) { return ConvertFromPicture(kGDPictures, image); }

void RawBitmapConverterConsole_Constructor(REALobject) {}
void RawBitmapConverterConsole_Destructor(REALobject) {}

constexpr intptr_t kConsoleMemberFlags = 8;

PluginMethodRecord RawBitmapConverterConsoleSharedMethods[] = {
    MethodRecord(RawBitmapConverterConsole_ToPicture, "ToPicture(image as RawBitmap) as Picture", kConsoleMemberFlags),
    MethodRecord(RawBitmapConverterConsole_FromPicture, "FromPicture(image as Picture) as RawBitmap",
                 kConsoleMemberFlags),
};

REALclassDefinition RawBitmapConverterConsoleClass = {
    .version = kPluginVersion13,
    .name = "RawBitmapConverterConsole",
    .dataSize = sizeof(RawBitmapConverterConsoleData),
    .constructor = RawBitmapConverterConsole_Constructor,
    .destructor = RawBitmapConverterConsole_Destructor,
    .interfaces = "",
    .sharedMethods = RawBitmapConverterConsoleSharedMethods,
    .sharedMethodCount = std::size(RawBitmapConverterConsoleSharedMethods),
};

}  // namespace

// No version gate; the class is marked for console programs (flag 8).
void PluginEntry() {
  ResetPictureCaches();
  ResetMemoryBlockCaches();
  [[maybe_unused]] const double hostVersion = REALGetRBVersion();
  InitializeRawBitmapSupport();
  RawBitmapConverterConsoleClass.flags = kClassFlagConsoleOnly;
  REALRegisterClass(&RawBitmapConverterConsoleClass);
}
