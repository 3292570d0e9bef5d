/*
 * Makes host pictures and reaches their masks and properties through functions the host finds by
 * declaration text. Construct and Method fill the global pointers on first use and reuse them
 * afterwards; a lookup that fails leaves its pointer null and is tried again at the next call.
 * ResetPictureCaches clears them all, so the next use starts with fresh lookups.
 */
#include "HostPictures.h"

REALclassRef PictureRef = nullptr;
void (*EPictureConstructor)(REALobject, RBInteger, RBInteger, RBInteger) = nullptr;
void (*EPictureConstructorWithAlpha)(REALobject, RBInteger, RBInteger) = nullptr;
REALobject (*EPictureGetMask)(REALobject, RBBoolean) = nullptr;
void (*EPictureSetMask)(REALobject, REALobject) = nullptr;

namespace {

// Looks `declaration` up on `picture` while the cache is empty.
template <class Fn>
Fn Method(Fn& cache, REALobject picture, const char* declaration) {
  if (!cache) cache = reinterpret_cast<Fn>(REALLoadObjectMethod(picture, declaration));
  return cache;
}

// A new picture through the constructor of `declaration`, kept in `cache`.
template <class Fn, class... A>
REALobject Construct(Fn& cache, const char* declaration, A... args) {
  if (!PictureRef) PictureRef = REALGetClassRef("Picture");
  REALobject picture = PictureRef ? REALnewInstanceWithClass(PictureRef) : nullptr;
  if (!picture) return nullptr;
  if (!Method(cache, picture, declaration)) {
    // The instance already holds a reference, which has to be dropped when no constructor can be
    // run on it.
    REALUnlockObject(picture);
    return nullptr;
  }
  cache(picture, args...);
  return picture;
}

}  // namespace

void ResetPictureCaches() {
  PictureRef = nullptr;
  EPictureConstructor = nullptr;
  EPictureConstructorWithAlpha = nullptr;
  EPictureGetMask = nullptr;
  EPictureSetMask = nullptr;
}

REALobject NewPicture(RBInteger width, RBInteger height, RBInteger depth) {
  return Construct(EPictureConstructor, "Constructor(width as Integer, height as Integer, Depth as Integer)", width,
                   height, depth);
}

REALobject NewAlphaPicture(RBInteger width, RBInteger height) {
  // The two constructors take different arguments, so each has its own cache; a shared one would
  // call the wrong signature.
  return Construct(EPictureConstructorWithAlpha, "Constructor(width as Integer, height as Integer)", width, height);
}

REALobject GetPictureMask(REALobject picture) {
  auto getMask = Method(EPictureGetMask, picture, "Mask(Create as Boolean) as Picture");
  return getMask ? getMask(picture, 0) : nullptr;
}

bool SetPictureMask(REALobject picture, REALobject mask) {
  auto setMask = Method(EPictureSetMask, picture, "Mask(assigns newMask as Picture)");
  if (!setMask) return false;
  // A nil mask is passed on as it is; ConvertFromPicture relies on that to take a mask off.
  setMask(picture, mask);
  return true;
}

RBInteger PictureInteger(REALobject picture, const char* name, RBInteger fallback) {
  RBInteger value = 0;
  // The fallback depends on the getter's result, not on the value: a property that really is 0
  // gives 0.
  return REALGetPropValueInteger(picture, name, &value) ? value : fallback;
}

bool PictureBoolean(REALobject picture, const char* name, bool fallback) {
  RBBoolean value = 0;
  return REALGetPropValueBoolean(picture, name, &value) ? value != 0 : fallback;
}
