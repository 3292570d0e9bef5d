// Definitions that every deliverable compiles against: the host handle types,
// the definition records handed to the host at registration, the flag values,
// and the host operations, reached through the resolver that REALPluginMain
// receives (see PluginGlue.cpp).
//
// Every record slot is one pointer-size word. This header describes the
// 64-bit Linux build: Integer is 64-bit, and so is every slot.
#pragma once

#include <cstddef>
#include <cstdint>

struct REALobjectStruct;
struct REALstringStruct;
struct REALclassRefStruct;

using REALobject = REALobjectStruct*;
using REALstring = REALstringStruct*;
using REALclassRef = REALclassRefStruct*;

using RBInteger = int64_t;  // the host's Integer
using RBBoolean = uint8_t;  // the host's Boolean: one byte, 0 is false
using RBColor = uint32_t;   // &hTTRRGGBB

// A function named in a record. The host calls it with the plain machine
// arguments of its declaration (instance first for methods and accessors).
using REALproc = void (*)();

using REALResolver = void* (*)(const char* entryName);

struct PluginAttributeRecord {
  const char* name = nullptr;
  const char* value = nullptr;
};

struct PluginMethodRecord {
  REALproc function = nullptr;
  REALproc setterFunction = nullptr;  // only for methods that can be assigned to
  const char* declaration = nullptr;
  intptr_t flags = 0;
  intptr_t attributeCount = 0;
  PluginAttributeRecord* attributes = nullptr;
};

struct PluginPropertyRecord {
  intptr_t reserved0 = 0;
  const char* name = nullptr;
  const char* type = nullptr;
  intptr_t flags = 0;
  REALproc getter = nullptr;  // getter(instance, param) -> value
  REALproc setter = nullptr;  // setter(instance, param, value)
  intptr_t param = 0;
  intptr_t reserved[5] = {};
};

struct PluginEventRecord {
  const char* declaration = nullptr;
  intptr_t hostSlot = 0;  // zero in the file; the host's own
  intptr_t reserved[2] = {};
};

struct PluginConstantRecord {
  const char* declaration = nullptr;  // "Name = value"
  intptr_t reserved[4] = {};
};

struct PluginEnumRecord {
  const char* name = nullptr;
  const char* type = nullptr;
  intptr_t flags = 0;
  const char** fields = nullptr;  // "NAME = value"
  intptr_t fieldCount = 0;
  intptr_t reserved[2] = {};
};

struct PluginDelegateRecord {
  const char* declaration = nullptr;
  intptr_t flags = 0;
  intptr_t reserved[2] = {};
};

struct REALclassDefinition {
  intptr_t version = 0;                         // 0
  const char* name = nullptr;                   // 1
  const char* superName = nullptr;              // 2
  intptr_t dataSize = 0;                        // 3
  intptr_t dataOffset = 0;                      // 4: written by the host
  void (*constructor)(REALobject) = nullptr;    // 5: hook, before any Constructor
  void (*destructor)(REALobject) = nullptr;     // 6
  PluginPropertyRecord* properties = nullptr;   // 7
  intptr_t propertyCount = 0;                   // 8
  PluginMethodRecord* methods = nullptr;        // 9
  intptr_t methodCount = 0;                     // 10
  PluginEventRecord* events = nullptr;          // 11
  intptr_t eventCount = 0;                      // 12
  intptr_t reserved13 = 0, reserved14 = 0;      // 13, 14
  const char* interfaces = nullptr;             // 15: "IA,IB"
  intptr_t reserved16 = 0, reserved17 = 0;      // 16, 17
  PluginConstantRecord* constants = nullptr;    // 18
  intptr_t constantCount = 0;                   // 19
  intptr_t flags = 0;                           // 20
  intptr_t reserved21 = 0, reserved22 = 0;      // 21, 22
  PluginMethodRecord* sharedMethods = nullptr;  // 23
  intptr_t sharedMethodCount = 0;               // 24
  PluginDelegateRecord* delegates = nullptr;    // 25
  intptr_t delegateCount = 0;                   // 26
  PluginEnumRecord* enums = nullptr;            // 27
  intptr_t enumCount = 0;                       // 28
};

struct PluginInterfaceRecord {
  intptr_t version = 0;
  const char* name = nullptr;
  PluginMethodRecord* methods = nullptr;  // declarations only
  intptr_t methodCount = 0;
  intptr_t reserved[2] = {};
};

struct PluginModuleRecord {
  intptr_t version = 0;
  const char* name = nullptr;
  PluginMethodRecord* methods = nullptr;
  intptr_t methodCount = 0;
  intptr_t reserved4[12] = {};
  REALclassDefinition** classes = nullptr;
  intptr_t classCount = 0;
  intptr_t reserved18[6] = {};
};

static_assert(sizeof(REALclassDefinition) == 29 * sizeof(void*), "class record is 29 slots");
static_assert(sizeof(PluginMethodRecord) == 6 * sizeof(void*), "method record is 6 slots");
static_assert(sizeof(PluginPropertyRecord) == 12 * sizeof(void*), "property record is 12 slots");
static_assert(sizeof(PluginEventRecord) == 4 * sizeof(void*), "event record is 4 slots");
static_assert(sizeof(PluginConstantRecord) == 5 * sizeof(void*), "constant record is 5 slots");
static_assert(sizeof(PluginEnumRecord) == 7 * sizeof(void*), "enum record is 7 slots");
static_assert(sizeof(PluginDelegateRecord) == 4 * sizeof(void*), "delegate record is 4 slots");
static_assert(sizeof(PluginInterfaceRecord) == 6 * sizeof(void*), "interface record is 6 slots");
static_assert(sizeof(PluginModuleRecord) == 24 * sizeof(void*), "module record is 24 slots");

// Record versions (slot 0), also passed to "RegisterPluginVersion".
constexpr intptr_t kPluginVersion13 = 13;
constexpr intptr_t kPluginVersion11 = 11;

// Class flags.
constexpr intptr_t kClassFlagConsoleSafe = 4;
constexpr intptr_t kClassFlagConsoleOnly = 8;

// Member flags as the suite stores them.
constexpr intptr_t kMemberFlags = 4;
constexpr intptr_t kModuleFunctionFlags = 0x14;
constexpr intptr_t kEnumFlags = 0x20;

// Getter or setter slot value that makes the host read or write the field
// itself at the byte offset given by the property's parameter slot.
inline REALproc REALDirectAccess() { return reinterpret_cast<REALproc>(~uintptr_t{0}); }

// Text encodings.
constexpr uint32_t kREALTextEncodingUTF8 = 0x08000100;
constexpr uint32_t kREALTextEncodingASCII = 0x0600;
constexpr uint32_t kREALTextEncodingUnknown = 0xFFFF;

struct REALstringData {
  const void* data;
  size_t length;
  uint32_t encoding;
};

// Host operations. PluginGlue.cpp resolves each by its entry name through
// the resolver kept by REALPluginMain.
void REALRegisterClass(REALclassDefinition* def);
void REALRegisterModule(PluginModuleRecord* def);
void REALRegisterInterface(PluginInterfaceRecord* def);
double REALGetRBVersion();  // 0 when the host lacks the entry
RBBoolean REALinRuntime();
void* REALGetClassData(REALobject instance, REALclassDefinition* def);
REALproc REALGetEventInstance(REALobject instance, PluginEventRecord* event);

REALstring REALBuildString(const void* bytes, RBInteger length);
REALstring REALBuildStringWithEncoding(const void* bytes, RBInteger length, uint32_t encoding);
const void* REALGetStringContents(REALstring str, size_t* length);
uint32_t REALGetStringEncoding(REALstring str);
RBBoolean REALGetStringData(REALstring str, uint32_t encoding, REALstringData* out);
void REALDisposeStringData(REALstringData* data);
int REALCompareStrings(REALstring a, REALstring b);
REALstring REALAddStrings(REALstring a, REALstring b);
void REALLockString(REALstring str);
void REALUnlockString(REALstring str);
void REALLockObject(REALobject obj);
void REALUnlockObject(REALobject obj);

REALclassRef REALGetClassRef(const char* className);
REALobject REALnewInstanceWithClass(REALclassRef ref);
REALobject REALnewInstanceOfClass(REALclassDefinition* def);
void* REALGetPluginData(REALobject obj, REALclassRef ref);
RBBoolean REALObjectIsA(REALobject obj, REALclassRef ref);
REALproc REALLoadObjectMethod(REALobject obj, const char* declaration);
REALproc REALLoadFrameworkMethod(const char* declaration);
REALproc REALGetDelegateInvoker(REALobject delegate);

RBBoolean REALGetPropValueInteger(REALobject obj, const char* name, RBInteger* value);
RBBoolean REALGetPropValueBoolean(REALobject obj, const char* name, RBBoolean* value);
RBBoolean REALGetPropValueString(REALobject obj, const char* name, REALstring* value);
RBBoolean REALGetPropValueUInt64(REALobject obj, const char* name, uint64_t* value);
RBBoolean REALGetPropValueDouble(REALobject obj, const char* name, double* value);
RBBoolean REALGetPropValueObject(REALobject obj, const char* name, REALobject* value);
RBBoolean REALSetPropValueInteger(REALobject obj, const char* name, RBInteger value);
RBBoolean REALSetPropValueBoolean(REALobject obj, const char* name, RBBoolean value);
RBBoolean REALSetPropValueString(REALobject obj, const char* name, REALstring value);
RBBoolean REALSetPropValueUInt64(REALobject obj, const char* name, uint64_t value);
RBBoolean REALSetPropValueDouble(REALobject obj, const char* name, double value);
RBBoolean REALSetPropValueObject(REALobject obj, const char* name, REALobject value);

void REALYieldToRB();
REALstring REALpathFromFolderItem(REALobject folderItem);

// ---- Pictures ----
// A host Picture is backed by a native image of the host's own kind, told by
// its native picture type: in Linux desktop programs a cairo context on a
// cairo image surface (4 bytes a pixel, blue, green, red, alpha in memory,
// colours premultiplied by alpha), in console programs a libgd true-colour
// image (a table of rows of 32-bit 0xAARRGGBB values, 7-bit alpha with 0
// opaque and 127 transparent, colours not premultiplied). The Windows hosts
// use the types 5, 7, 11 and 14, which no Linux host hands out.
constexpr uint32_t kPictureTypeGDImage = 10;
constexpr uint32_t kPictureTypeCairo = 12;

// What "lockPictureDescription" tells about a locked picture.
struct REALpictureDescription {
  uint32_t pictureType;  // the native picture type
  void* pictureData;     // the native handle: cairo_t* (12) or gdImagePtr (10)
  int32_t width;         // pixels
  int32_t height;
};
static_assert(offsetof(REALpictureDescription, pictureData) == 8);
static_assert(offsetof(REALpictureDescription, width) == 16);
static_assert(offsetof(REALpictureDescription, height) == 20);
static_assert(sizeof(REALpictureDescription) == 24);

// "lockPictureDescription": locks the picture's native image where it is and
// describes it. False, with the description zeroed, for nil, an object that
// is not a Picture and a picture that has no image; nothing is locked then.
// Every true answer is paired with one "unlockPictureDescription". While the
// description is locked the plug-in may read and write the image's pixels;
// on a cairo surface it flushes the surface first and marks it dirty after
// writing, as cairo asks of anyone who touches an image surface's bytes.
RBBoolean REALLockPictureDescriptionWithNativeType(REALobject picture, REALpictureDescription* description);
void REALUnlockPictureDescription(REALobject picture);

// Graphics.DrawPicture of hosts before 2018.02 (later hosts have the method
// "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as
// Double,sx as Double,sy as Double,w2 as Double,h2 as Double)"): draws the
// part (sx, sy, w2, h2) of picture, scaled to (x, y, w1, h1) of the graphics.
// Coordinates are the host's Integer. A plug-in resolves the entry by this
// name and calls it only when the host has it.
constexpr const char* kGraphicsDrawPictureEntry = "RuntimeGraphicsDrawPicture";
using REALGraphicsDrawPictureProc = void (*)(REALobject graphics, REALobject picture, RBInteger x, RBInteger y,
                                             RBInteger w1, RBInteger h1, RBInteger sx, RBInteger sy, RBInteger w2,
                                             RBInteger h2);
