/*
 * Finds the RawBitmap class on demand and builds bitmaps through the host. CreateRawBitmap makes
 * an instance, runs the cached constructor on it, then reads the record back to confirm the
 * result. Both caches are shared by all calls until InitializeRawBitmapSupport empties them.
 */
#include "RawBitmapSupport.h"

#include "RawBitmapAccess.h"

REALclassRef RawBitmapRef = nullptr;
void (*RawBitmapConstructor)(REALobject, REALobject, RBInteger, RBInteger, RBInteger, RBInteger) = nullptr;

namespace {

REALclassRef RawBitmapClass() {
  if (!RawBitmapRef) RawBitmapRef = REALGetClassRef(kRawBitmapClassName);
  return RawBitmapRef;
}

}  // namespace

void InitializeRawBitmapSupport() {
  RawBitmapRef = nullptr;
  RawBitmapConstructor = nullptr;
  // The result is dropped: RawBitmapRef stays null until RawBitmapClass fills it.
  REALGetClassRef(kRawBitmapClassName);
}

RawBitmapData* GetRawBitmapData(REALobject bitmap) {
  REALclassRef ref = RawBitmapClass();
  if (!bitmap || !ref) return nullptr;
  return static_cast<RawBitmapData*>(REALGetPluginData(bitmap, ref));
}

REALobject CreateRawBitmap(RBInteger width, RBInteger height, RBInteger rowBytes, RawBitmapFormat format) {
  REALclassRef ref = RawBitmapClass();
  if (!ref) return nullptr;
  REALobject bitmap = REALnewInstanceWithClass(ref);
  if (!bitmap) return nullptr;
  if (!RawBitmapConstructor) {
    RawBitmapConstructor =
        reinterpret_cast<decltype(RawBitmapConstructor)>(REALLoadObjectMethod(bitmap, kRawBitmapFormatConstructor));
  }
  RawBitmapData* rec = nullptr;
  if (RawBitmapConstructor) {
    RawBitmapConstructor(bitmap, nullptr, width, height, rowBytes, format);
    rec = GetRawBitmapData(bitmap);
  }
  // The bitmap must be what was asked for, with its memory in place.
  if (!rec || !RefreshRawBitmapPixels(rec) || rec->width != width || rec->height != height ||
      rec->rowBytes != rowBytes || rec->imageFormat != format) {
    // Gives up the new instance's reference. A rowBytes of 0 ends here too: ten RGB pixels give a
    // record with 30, not 0.
    REALUnlockObject(bitmap);
    return nullptr;
  }
  return bitmap;
}
