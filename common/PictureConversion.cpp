/*
 * Converts RawBitmaps to host pictures and back, one row at a time. On the way out, a row is drawn
 * by the bitmap's own compositor where CompositorFor finds one, and otherwise read pixel by pixel
 * through a SourceLayout; alpha goes into the picture itself or, inverted, into a separate mask
 * picture. On the way back, ReadRows fills a new RGB or RGBA bitmap. Both directions lock pictures
 * through the PictureKind, and their exits have to balance each lock and reference taken.
 */
#include "PictureConversion.h"

#include <cstring>
#include <initializer_list>

#include "HostPictures.h"
#include "RawBitmapAccess.h"
#include "RawBitmapSupport.h"

namespace {

constexpr RBInteger kDefaultResolution = 72;

// Where a bitmap's pixels keep their colours and alpha, for the bitmaps no
// compositor draws: 1 to 4 channels of 8 or 16 bits, alpha with 2 and 4.
struct SourceLayout {
  uint8_t colour[3];  // red, green, blue (gray three times)
  uint8_t alpha;      // kNoComponent without
  bool wide;          // 16-bit components
};

bool DescribeSource(const RawBitmapData* rec, SourceLayout* out) {
  if (rec->isFloat || (rec->depth != 8 && rec->depth != 16)) return false;
  const intptr_t size = rec->depth / 8;
  const bool gray = rec->channels == 1 || rec->channels == 2;
  const bool alpha = rec->channels == 2 || rec->channels == 4;
  // Alpha is implied by an even channel count, but the record must also confirm it and say where
  // it lies; otherwise the bitmap is refused.
  if (rec->channels < 1 || rec->channels > 4 || (alpha && (!rec->hasAlpha || rec->alphaOffset == kNoComponent))) {
    return false;
  }
  for (int i = 0; i < 3; ++i) out->colour[i] = rec->colorOffsets[gray ? 0 : i];
  out->alpha = alpha ? rec->alphaOffset : kNoComponent;
  out->wide = size == 2;
  for (uint8_t offset : {out->colour[0], out->colour[1], out->colour[2], out->alpha}) {
    // A component must end inside its pixel: with 8-byte pixels of 16-bit components, offset 6
    // passes (6 + 2 = 8) and offset 7 does not.
    if (offset != kNoComponent && offset + size > rec->pixelBytes) return false;
  }
  return true;
}

// 16-bit components are reduced to 8 bits as trunc(v / 257).
uint8_t Component(const uint8_t* px, uint8_t offset, bool wide) {
  if (!wide) return px[offset];
  uint16_t v;
  // Copied bytewise because the component may not be aligned for a 16-bit read.
  std::memcpy(&v, px + offset, 2);
  // 65535 gives 255, and 65534 already gives 254, as the division truncates.
  return static_cast<uint8_t>(v / 257);
}

void ReadRGBA(const SourceLayout& l, const uint8_t* px, uint8_t* rgba) {
  for (int i = 0; i < 3; ++i) rgba[i] = Component(px, l.colour[i], l.wide);
  rgba[3] = l.alpha == kNoComponent ? 255 : Component(px, l.alpha, l.wide);
}

// The compositor that draws the bitmap's rows, or null: bitmaps without
// alpha (or of floats) whose format has one.
RowCompositor CompositorFor(const PictureKind& kind, const RawBitmapData* rec, bool alphaPicture) {
  if (!(rec->isFloat == 1 || rec->hasAlpha == 0) || !rec->rowToRGB) return nullptr;
  return alphaPicture && kind.premultiplied ? rec->rowToRGBA : rec->rowToRGB;
}

// Locks a picture of the bitmap's size; false (nothing locked) otherwise.
bool LockSized(const PictureKind& kind, REALobject picture, bool withAlpha, intptr_t width, intptr_t height,
               EBitmap* out) {
  // The mask and the picture are walked with the same x and y, so a picture of another size is
  // unlocked at once and treated as a failure.
  if (!picture || !kind.Lock(picture, withAlpha, out)) return false;
  if (out->width == width && out->height == height) return true;
  kind.Unlock(out, false);
  return false;
}

void WriteRows(const PictureKind& kind, const RawBitmapData* rec, EBitmap& picture, EBitmap* mask, bool alphaPicture) {
  RowCompositor row = CompositorFor(kind, rec, alphaPicture);
  RawBitmapData layout = PictureRowLayout();
  SourceLayout source{};
  // The result can be ignored: ConvertToPicture has already refused bitmaps that have neither a
  // compositor nor a describable layout.
  if (!row) DescribeSource(rec, &source);
  // The loops run over the picture's size, which LockSized has matched to the bitmap's, so they
  // bound the reads from rec as well.
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* src = rec->pixels + y * rec->rowBytes;
    uint8_t* dst = EBitmapRow(picture, y);
    if (row) {
      row(&layout, dst, rec, src, picture.width);
      continue;
    }
    uint8_t* maskRow = mask ? EBitmapRow(*mask, y) : nullptr;
    for (int32_t x = 0; x < picture.width; ++x, src += rec->pixelBytes, dst += 4) {
      uint8_t rgba[4];
      ReadRGBA(source, src, rgba);
      if (alphaPicture) {
        kind.StoreWithAlpha(dst, rgba);
        continue;
      }
      dst[0] = rgba[2];
      dst[1] = rgba[1];
      dst[2] = rgba[0];
      // The mask is inverted alpha: opaque 255 is stored as 0, transparent 0 as 255. Only the
      // three colour bytes are set; the fourth stays as it was.
      if (maskRow) std::memset(maskRow + 4 * x, 255 - rgba[3], 3);
    }
  }
}

void ReadRows(const PictureKind& kind, const EBitmap& picture, const EBitmap* mask, bool withAlpha,
              RawBitmapData* rec) {
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* src = EBitmapRow(picture, y);
    const uint8_t* maskRow = mask ? EBitmapRow(*mask, y) : nullptr;
    uint8_t* dst = rec->pixels + y * rec->rowBytes;
    for (int32_t x = 0; x < picture.width; ++x, src += 4, dst += rec->pixelBytes) {
      if (withAlpha) {
        kind.LoadWithAlpha(src, dst);
        continue;
      }
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      // Undoes the inversion of WriteRows: alpha 200 was stored as 55 and comes back as 200. One
      // colour byte is enough, as a mask is taken to be gray. dst[3] exists because a picture with
      // a mask gets a 4-byte bitmap.
      if (maskRow) dst[3] = static_cast<uint8_t>(255 - maskRow[4 * x + 2]);
    }
  }
}

}  // namespace

RawBitmapData PictureRowLayout() {
  RawBitmapData layout{};
  layout.pixelBytes = 4;
  const uint8_t offsets[] = {2, 1, 0, 3, kNoComponent};
  std::memcpy(layout.componentOffsets, offsets, sizeof offsets);
  layout.alphaOffset = 3;
  return layout;
}

REALobject ConvertToPicture(const PictureKind& kind, REALobject image, bool alphaPicture) {
  RawBitmapData* rec = GetRawBitmapData(image);
  if (!rec || rec->colorSpace == kColorSpaceCMYK || !RefreshRawBitmapPixels(rec)) return nullptr;
  const bool hasAlpha = (rec->channels == 2 || rec->channels == 4) && rec->hasAlpha == 1;
  // An alpha picture is made only when the bitmap has alpha to put in it.
  alphaPicture = alphaPicture && hasAlpha;
  SourceLayout source;
  if (!CompositorFor(kind, rec, alphaPicture) && !DescribeSource(rec, &source)) return nullptr;
  const intptr_t width = rec->width, height = rec->height;

  REALobject picture = alphaPicture ? NewAlphaPicture(width, height) : NewPicture(width, height, 32);
  REALobject mask = hasAlpha && !alphaPicture ? NewPicture(width, height, 32) : nullptr;
  EBitmap pixels, maskPixels;
  bool locked = LockSized(kind, picture, alphaPicture, width, height, &pixels);
  bool maskLocked = mask && LockSized(kind, mask, false, width, height, &maskPixels);
  // When alpha has to go into a mask, a mask that could not be made or locked fails the whole
  // conversion rather than losing the alpha.
  bool ok = locked && (maskLocked || !(hasAlpha && !alphaPicture));
  if (ok) WriteRows(kind, rec, pixels, maskLocked ? &maskPixels : nullptr, alphaPicture);
  // The mask's pixels are finished and unlocked before the mask is handed to the picture.
  if (maskLocked) kind.Unlock(&maskPixels, true);
  if (ok && mask) ok = SetPictureMask(picture, mask);
  if (locked) kind.Unlock(&pixels, ok);
  // Drops the reference NewPicture gave this function; it is no longer needed, whether or not the
  // mask was assigned.
  REALUnlockObject(mask);
  if (!ok) {
    REALUnlockObject(picture);
    return nullptr;
  }
  REALSetPropValueInteger(picture, "HorizontalResolution", rec->horizontalResolution);
  REALSetPropValueInteger(picture, "VerticalResolution", rec->verticalResolution);
  return picture;
}

REALobject ConvertFromPicture(const PictureKind& kind, REALobject image) {
  // A picture whose ImageCount cannot be read counts as a single image.
  if (!image || PictureInteger(image, "ImageCount", 1) > 1) return nullptr;
  const bool hasAlpha = PictureBoolean(image, "HasAlphaChannel", false);
  // The mask of the picture as given: a redrawn copy has none.
  REALobject mask = hasAlpha ? nullptr : GetPictureMask(image);
  REALobject picture = image;
  if (kind.EnsureBits) {
    // A redraw copies the colours alone: drawn through its mask, a picture
    // would come out blended with the copy's background. The mask is taken
    // off while the picture is drawn and put back.
    const bool detached = mask && SetPictureMask(image, nullptr);
    picture = kind.EnsureBits(image, hasAlpha ? 32 : 24);
    // Put back before the result is checked, so the caller's picture keeps its mask even when the
    // redraw failed.
    if (detached) SetPictureMask(image, mask);
    if (!picture) {
      REALUnlockObject(mask);
      return nullptr;
    }
  } else {
    // Takes a reference to match the one EnsureBits returns, so the release at the end is right on
    // both paths.
    REALLockObject(picture);
  }
  // Read from the picture as given, not from a redrawn copy, which might not carry the same
  // resolution.
  const RBInteger horizontal = PictureInteger(image, "HorizontalResolution", kDefaultResolution);
  const RBInteger vertical = PictureInteger(image, "VerticalResolution", kDefaultResolution);

  EBitmap pixels, maskPixels;
  bool locked = kind.Lock(picture, hasAlpha, &pixels);
  bool maskLocked = locked && mask && LockSized(kind, mask, false, pixels.width, pixels.height, &maskPixels);
  REALobject bitmap = nullptr;
  // A mask that exists but could not be locked, or has another size, gives nil instead of an
  // opaque bitmap.
  if (locked && (maskLocked || !mask)) {
    const bool rgba = hasAlpha || mask;
    // Rows are packed without padding: 10 pixels take 40 bytes as RGBA or 30 as RGB. The product
    // is formed in RBInteger, not in the int32_t of the width.
    bitmap = CreateRawBitmap(pixels.width, pixels.height, RBInteger{pixels.width} * (rgba ? 4 : 3),
                             rgba ? kFormat_RGBA : kFormat_RGB);
  }
  RawBitmapData* rec = bitmap ? GetRawBitmapData(bitmap) : nullptr;
  if (rec) {
    ReadRows(kind, pixels, maskLocked ? &maskPixels : nullptr, hasAlpha, rec);
    rec->horizontalResolution = horizontal;
    rec->verticalResolution = vertical;
  }
  if (maskLocked) kind.Unlock(&maskPixels, false);
  if (locked) kind.Unlock(&pixels, false);
  REALUnlockObject(mask);
  REALUnlockObject(picture);
  return bitmap;
}
