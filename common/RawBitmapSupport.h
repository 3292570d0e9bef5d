// RawBitmapSupport: how the picture converters reach VTRawBitmap without
// linking against it. The class is found by name through the host, records
// are read and written directly (RawBitmapData.h), and new bitmaps are made
// through the host with the five-argument constructor. Compiled in with
// `COMMON RawBitmapSupport RawBitmapAccess MemoryBlocks`.
#pragma once

#include "RawBitmapData.h"

// Lazy caches: the class reference of "RawBitmap" and its five-argument
// constructor (looked up on the first bitmap made).
extern REALclassRef RawBitmapRef;
extern void (*RawBitmapConstructor)(REALobject bitmap, REALobject srcBlock, RBInteger width, RBInteger height,
                                    RBInteger rowBytes, RBInteger imageFormat);

// Empties the caches and looks the class up once (PluginEntry).
void InitializeRawBitmapSupport();

// The record of a RawBitmap; null for nil or while the class "RawBitmap" is
// not registered.
RawBitmapData* GetRawBitmapData(REALobject bitmap);

// A new bitmap of `format` with tight zero-filled rows of `rowBytes` bytes,
// holding one reference, whose pixels may be written at once; nil when the
// class is not registered or the bitmap cannot be made.
REALobject CreateRawBitmap(RBInteger width, RBInteger height, RBInteger rowBytes, RawBitmapFormat format);
