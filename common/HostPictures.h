// The host's Picture as the picture converters use it: making pictures,
// their masks and the properties read by name. The class and its methods are
// looked up on first use and kept (the methods on the first picture at hand).
// Compiled in with `COMMON HostPictures`.
#pragma once

#include "PluginGlue.h"

extern REALclassRef PictureRef;
extern void (*EPictureConstructor)(REALobject picture, RBInteger width, RBInteger height, RBInteger depth);
extern void (*EPictureConstructorWithAlpha)(REALobject picture, RBInteger width, RBInteger height);
extern REALobject (*EPictureGetMask)(REALobject picture, RBBoolean create);
extern void (*EPictureSetMask)(REALobject picture, REALobject mask);

// Back to null (PluginEntry).
void ResetPictureCaches();

// A new Picture(width, height, depth), or with an alpha channel
// Picture(width, height); one reference, or nil.
REALobject NewPicture(RBInteger width, RBInteger height, RBInteger depth);
REALobject NewAlphaPicture(RBInteger width, RBInteger height);

// The picture's mask with one reference ("Mask(False)"), nil when it has
// none.
REALobject GetPictureMask(REALobject picture);
// Assigns the mask; false when the host has no such method.
bool SetPictureMask(REALobject picture, REALobject mask);

// An Integer or Boolean property, or `fallback` when it cannot be read.
RBInteger PictureInteger(REALobject picture, const char* name, RBInteger fallback);
bool PictureBoolean(REALobject picture, const char* name, bool fallback);
