// Class RawBitmap through the host: registration, the record of every
// format, the constructors, the properties, pixel access, ICC profiles and
// Clone.
#include <cmath>
#include <limits>

#include "BitmapSupport.h"

namespace vttest {
namespace {

// Compares what the host recorded when the module loaded with fixed lists. The names are compared
// as an ordered vector, so registering the same items in another order also fails, and adding a
// method or property means changing the two counts of 18.
TEST_F(RawBitmapTest, RegistersClassEnumsAndInterfaces) {
  EXPECT_EQ(RegistrationNames(*host, "VTRawBitmap"),
            (std::vector<std::string>{"RawBitmap", "RawBitmapMask", "VantrelColors", "IRawBitmapWriter",
                                      "IRawBitmapReader"}));
  const vthost::ClassInfo* cls = host->findClass("RawBitmap");
  EXPECT_EQ(cls->def->flags, kClassFlagConsoleSafe);
  EXPECT_EQ(cls->def->dataSize, static_cast<intptr_t>(sizeof(RawBitmapData)));
  EXPECT_EQ(cls->methods.size(), 18u);
  EXPECT_EQ(cls->properties.size(), 18u);
  // An ASSERT rather than an EXPECT, because the lines below index enums[0] and enums[1] and must
  // not run on a shorter list.
  ASSERT_EQ(cls->enums.size(), 2u);
  std::vector<std::string> fields;
  // Each enum field is turned into text such as "name = 3", so one vector comparison covers names,
  // values and their order against Formats().
  for (const auto& f : cls->enums[0].fields) fields.push_back(f.first + " = " + f.second);
  std::vector<std::string> expected;
  for (const FormatSpec& f : Formats()) expected.push_back(std::string(f.name) + " = " + std::to_string(f.value));
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(cls->enums[0].flags, 0);
  EXPECT_EQ(cls->enums[1].name, "ColorSpaces");
  for (const auto& m : cls->methods) {
    // Convert and Unpremultiply are expected with flags 0, the other methods with 4. A new method
    // has to carry 4 or be added to this condition.
    bool zero = m.decl.name == "Convert" || m.decl.name == "Unpremultiply";
    EXPECT_EQ(m.flags, zero ? 0 : 4) << m.text;
    // A setter is expected exactly on Pixel and PixelAlpha, the two members the tests below write
    // through assign; a setter on another method fails here.
    EXPECT_EQ(m.setter != nullptr, m.decl.name == "Pixel" || m.decl.name == "PixelAlpha") << m.text;
  }
  struct Iface {
    const char* name;
    std::vector<std::string> decls;
  } ifaces[] = {
      {"IRawBitmapWriter",
       {"SaveToFile(image as RawBitmap,f as FolderItem)", "SaveToString(image as RawBitmap) as String",
        "GetLastErrorCode() as Integer"}},
      {"IRawBitmapReader",
       {"OpenFromFile(f as FolderItem) as RawBitmap", "OpenFromString(data as String) as RawBitmap",
        "GetLastErrorCode() as Integer"}},
  };
  for (const Iface& i : ifaces) {
    const vthost::InterfaceInfo* info = host->findInterface(i.name);
    // Stops the test before info is dereferenced if the host does not know the interface.
    ASSERT_NE(info, nullptr);
    std::vector<std::string> texts;
    for (const auto& m : info->methods) texts.push_back(m.text);
    EXPECT_EQ(texts, i.decls);
  }
}

// The entry has to be hidden before Load, since registration happens during the load. This uses
// the plain HostTest fixture so that the test decides itself when the module is loaded. The whole
// module stays unregistered, including the enums and interfaces.
TEST_F(HostTest, RawBitmapRegistersNothingWithoutObjectReferences) {
  host->hideEntry("REALUnlockObject");
  Load({"VTRawBitmap"});
  EXPECT_TRUE(RegistrationNames(*host, "VTRawBitmap").empty());
}

// Every record field of every format, against the formats' definitions.
TEST_F(RawBitmapTest, FormatTableFillsEveryField) {
  for (const FormatSpec& f : Formats()) {
    SCOPED_TRACE(f.name);
    // Width and height differ so that a swap of the two shows up in the record, and they are small
    // enough to compare the whole block below.
    Object bm = New(f.value, 3, 2);
    const RawBitmapData* r = Rec(bm);
    EXPECT_EQ(r->isValid, 1);
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(r->height, 2);
    EXPECT_EQ(r->imageFormat, f.value);
    EXPECT_EQ(r->channels, f.channels);
    EXPECT_EQ(r->pixelBytes, f.pixelBytes);
    // No rowBytes was given, so the rows are tight: 3 pixels of 4 bytes give 12.
    EXPECT_EQ(r->rowBytes, 3 * f.pixelBytes);
    EXPECT_EQ(r->depth, f.depth);
    EXPECT_EQ(r->colorSpace, f.space);
    EXPECT_EQ(std::vector<int>(r->colorOffsets, r->colorOffsets + 3), std::vector<int>(f.colour, f.colour + 3));
    EXPECT_EQ(r->alphaOffset, f.alpha);
    EXPECT_EQ(r->keyOffset, f.key);
    int used = f.channels + (f.pixelBytes == 4 && f.channels == 3 ? 1 : 0);  // X formats name their unused byte
    EXPECT_EQ(std::vector<int>(r->componentOffsets, r->componentOffsets + used),
              std::vector<int>(f.components, f.components + used));
    EXPECT_EQ(r->hasAlpha, HasAlpha(f) ? 1 : 0);
    EXPECT_EQ(r->isFloat, f.depth == 32 ? 1 : 0);
    // Formats whose colour space is 2 have no row compositors, so code that uses rowToRGB or
    // rowToRGBA has to expect null there. The formatOps table is present in either case.
    bool compositors = f.space != 2;
    EXPECT_EQ(r->rowToRGB != nullptr, compositors);
    EXPECT_EQ(r->rowToRGBA != nullptr, compositors);
    EXPECT_NE(r->formatOps, nullptr);
    EXPECT_EQ(r->premultiplied, 0);
    EXPECT_EQ(r->horizontalResolution, 72);
    EXPECT_EQ(r->verticalResolution, 72);
    EXPECT_EQ(r->reserved1, 0);
    EXPECT_EQ(r->reserved2, 0);
    EXPECT_EQ(r->iccProfileName, nullptr);
    EXPECT_EQ(r->iccProfileData, nullptr);
    // A bitmap that makes its own block starts with zero bytes: 3 x 2 pixels, so 6 * pixelBytes of
    // them.
    EXPECT_EQ(Bytes(bm), std::string(static_cast<size_t>(6 * f.pixelBytes), '\0'));
    // The properties read the same record.
    EXPECT_EQ(bm.get<int64_t>("ImageFormat"), f.value);
    EXPECT_EQ(bm.get<int64_t>("ColorSpace"), f.space);
    EXPECT_EQ(bm.get<bool>("HasAlphaChannel"), HasAlpha(f));
    EXPECT_EQ(bm.get<int64_t>("Depth"), f.depth);
    EXPECT_EQ(bm.get<int64_t>("PixelBytes"), f.pixelBytes);
    EXPECT_EQ(bm.get<int64_t>("Channels"), f.channels);
    EXPECT_EQ(bm.get<bool>("IsFloatPixelMap"), f.depth == 32);
  }
}

// Groups formats by the address of their operation table: 1 and 2 share one, 3, 4 and 9 to 12
// another, 5 to 8 a third, and the remaining formats have one each.
TEST_F(RawBitmapTest, FormatsShareOperationTablesBySet) {
  // Formats of one set (the same operations) share one table.
  auto ops = [&](int64_t format) { return Rec(New(format, 1, 1))->formatOps; };
  EXPECT_EQ(ops(1), ops(2));
  for (int64_t f : {4, 9, 10, 11, 12}) EXPECT_EQ(ops(3), ops(f));
  for (int64_t f : {6, 7, 8}) EXPECT_EQ(ops(5), ops(f));
  std::vector<const RawBitmapFormatOps*> distinct;
  // One representative of each set, 13 in all. After sorting, equal pointers would be neighbours,
  // so std::unique returns the end only if no two sets share a table.
  for (int64_t f : {0, 1, 3, 5, 13, 14, 15, 16, 20, 21, 22, 23, 30}) distinct.push_back(ops(f));
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

// One valid construction, then a table of arguments that must each give an empty bitmap instead of
// a failure in the host.
TEST_F(RawBitmapTest, ConstructorOutcomes) {
  Object rgb = New(3, 10, 2);
  EXPECT_TRUE(rgb.get<bool>("IsValid"));
  // With rowBytes left at its default the row is 10 * 3 = 30 bytes, and two rows make the block of
  // 60.
  EXPECT_EQ(rgb.get<int64_t>("RowBytes"), 30);
  EXPECT_EQ(Bytes(rgb).size(), 60u);
  EXPECT_EQ(rgb.get<int64_t>("ColorSpace"), 1);

  // The last column separates two kinds of failure: a known format is still reported after bad
  // dimensions, while an unknown one such as 17 or -1 reads back as 0.
  struct Case {
    int64_t format, width, height, rowBytes;
    int64_t imageFormat;  // what ImageFormat reads afterwards
  } invalid[] = {
      {3, 10, 2, 20, 3},  // rows shorter than width * pixelBytes
      {17, 10, 2, 0, 0},  // no such format
      {-1, 10, 2, 0, 0},
      {3, 0, 2, 0, 3},   // width 0
      {3, 10, 0, 0, 3},  // height 0
      {3, -5, 2, 0, 3},
      {3, 10, 2, -30, 3},
      {5, INT64_MAX / 2, 2, 0, 5},                    // width * pixelBytes overflows
      {5, 1 << 20, INT64_MAX / 1000, 0, 5},           // height * rowBytes overflows
      {5, int64_t{1} << 24, int64_t{1} << 24, 0, 5},  // 1 TiB: the host cannot make the block
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    Object bm = New(c.format, c.width, c.height, c.rowBytes);
    EXPECT_FALSE(bm.get<bool>("IsValid"));
    // The requested size must not survive a failed construction. Width, Height and RowBytes read 0
    // and there is no block, so loops bounded by them do nothing.
    EXPECT_EQ(bm.get<int64_t>("Width"), 0);
    EXPECT_EQ(bm.get<int64_t>("Height"), 0);
    EXPECT_EQ(bm.get<int64_t>("RowBytes"), 0);
    EXPECT_TRUE(bm.get<Object>("MemoryBlock").isNil());
    EXPECT_EQ(bm.get<int64_t>("ImageFormat"), c.imageFormat);
    // Every operation treats it as empty.
    EXPECT_EQ(Pixel(bm, 0, 0), 0u);
    // These two calls have no expectation of their own; they pass by returning without touching
    // memory that does not exist.
    bm.call(kFillRect, int64_t{0}, int64_t{0}, int64_t{5}, int64_t{5}, uint32_t{0xFFFFFF});
    bm.call(kDrawLine, int64_t{0}, int64_t{0}, int64_t{9}, int64_t{9}, uint32_t{0xFFFFFF});
    Object clone = bm.call<Object>("Clone(addAlphaChannel as Boolean) as RawBitmap", true);
    // Both outcomes are accepted for a clone of an invalid bitmap: nil, or another invalid bitmap.
    if (!clone.isNil()) {
      EXPECT_FALSE(clone.get<bool>("IsValid"));
    }
  }
}

// The constructors that take a channel count choose the format themselves: 1 gives format 0, 2
// gives 1, 3 gives 3, and two arguments alone give 5. Counts 0 and 5 are rejected, as are a width
// of 0, a negative height and a width whose byte count overflows.
TEST_F(RawBitmapTest, ChannelConstructors) {
  struct Case {
    // Holds width, height, channels and rowBytes in that order. The number of entries selects the
    // overload, so a row with two entries tests the default channel count.
    std::vector<int64_t> args;
    bool valid;
    int64_t format, rowBytes;
  } cases[] = {
      {{7, 3}, true, 5, 28},     {{7, 3, 1}, true, 0, 7},           {{7, 3, 2}, true, 1, 14},
      {{7, 3, 3}, true, 3, 21},  {{7, 3, 3, 24}, true, 3, 24},      {{7, 3, 3, 20}, false, 0, 0},
      {{7, 3, 0}, false, 0, 0},  {{7, 3, 5}, false, 0, 0},          {{0, 3}, false, 0, 0},
      {{7, -1, 4}, false, 0, 0}, {{INT64_MAX / 2, 3}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Object bm = host->newInstance("RawBitmap");
    if (c.args.size() == 2) bm.call("Constructor(width as Integer,height as Integer)", c.args[0], c.args[1]);
    if (c.args.size() == 3) {
      bm.call("Constructor(width as Integer,height as Integer,channels as Integer)", c.args[0], c.args[1], c.args[2]);
    }
    if (c.args.size() == 4) {
      bm.call("Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)", c.args[0],
              c.args[1], c.args[2], c.args[3]);
    }
    EXPECT_EQ(bm.get<bool>("IsValid"), c.valid);
    // An invalid result has no further fields checked, so the format and rowBytes columns of those
    // rows are placeholders.
    if (!c.valid) continue;
    const RawBitmapData* r = Rec(bm);
    EXPECT_EQ(r->imageFormat, c.format);
    EXPECT_EQ(r->rowBytes, c.rowBytes);
    EXPECT_EQ(r->depth, 8);
    EXPECT_EQ(r->rowToRGB, nullptr) << "these constructors leave the compositors out";
    EXPECT_EQ(r->rowToRGBA, nullptr);
    EXPECT_EQ(r->alphaOffset, Spec(c.format).alpha);
    // The valid rows of the table all have height 3, hence the fixed factor. With an explicit
    // rowBytes of 24 the block is 72 bytes, although the pixels need only 63.
    EXPECT_EQ(Bytes(bm).size(), static_cast<size_t>(3 * c.rowBytes));
  }
}

// Construction takes effect once: on a bitmap that is already valid, each of the constructors
// below must return without replacing size, format or block.
TEST_F(RawBitmapTest, SecondConstructorChangesNothing) {
  Object bm = New(5, 4, 4);
  Object block = Block(bm);
  // The address of the bytes is kept as well as the size, because a constructor that made a new
  // block with the same dimensions would otherwise go unnoticed.
  uint8_t* before = Ptr(block);
  bm.call("Constructor(width as Integer,height as Integer)", int64_t{100}, int64_t{100});
  bm.call(kFormatConstructor, Object(), int64_t{2}, int64_t{2}, int64_t{0}, int64_t{3});
  bm.call("Constructor(width as Integer,height as Integer,channels as Integer)", int64_t{1}, int64_t{1}, int64_t{1});
  EXPECT_EQ(bm.get<int64_t>("Width"), 4);
  EXPECT_EQ(bm.get<int64_t>("ImageFormat"), 5);
  EXPECT_EQ(Ptr(Block(bm)), before);
  // An invalid bitmap may still become valid.
  Object later = New(3, 10, 2, 20);
  later.call("Constructor(width as Integer,height as Integer)", int64_t{2}, int64_t{2});
  EXPECT_TRUE(later.get<bool>("IsValid"));
  EXPECT_EQ(later.get<int64_t>("ImageFormat"), 5);
}

TEST_F(RawBitmapTest, SourceBlocks) {
  // The bitmap uses the block's bytes and holds a reference of its own.
  Object block = host->memoryBlock(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12));
  Object bm = New(3, 2, 2, 6, block);
  ASSERT_TRUE(bm.get<bool>("IsValid"));
  EXPECT_EQ(Block(bm).get(), block.get());
  // Row 1 starts at byte 6 and pixel 1 lies 3 bytes further, so the pixel is bytes 9 to 11: 0A 0B
  // 0C.
  EXPECT_EQ(Pixel(bm, 1, 1), 0x0A0B0Cu);
  bm.call(kFillRect, int64_t{0}, int64_t{0}, int64_t{1}, int64_t{1}, uint32_t{0x00AABBCC});
  // The fill is read through the caller's block, which shows that the bitmap draws into those
  // bytes and not into a copy.
  EXPECT_EQ(host->memoryBlockBytes(block).substr(0, 3), "\xAA\xBB\xCC");
  block = Object();  // the bitmap's reference keeps the block
  EXPECT_EQ(Pixel(bm, 0, 0), 0xAABBCCu);

  // Smaller than height * rowBytes (padding included): invalid.
  for (int64_t size : {0, 11}) {
    Object small = host->memoryBlock(size);
    Object bad = New(3, 2, 2, 6, small);
    EXPECT_FALSE(bad.get<bool>("IsValid")) << size;
  }
  // Rows with padding: the last row needs its whole rowBytes too.
  EXPECT_FALSE(New(3, 2, 2, 8, host->memoryBlock(int64_t{14})).get<bool>("IsValid"));
  EXPECT_TRUE(New(3, 2, 2, 8, host->memoryBlock(int64_t{16})).get<bool>("IsValid"));
}

// The program may resize the block a bitmap draws into: every operation
// re-reads the block's address and refuses a block that became too small.
TEST_F(RawBitmapTest, ResizedBlockIsNeverUsedStale) {
  Object bm = New(5, 64, 64);
  Object block = Block(bm);
  // The image needs 64 * 64 * 4 = 16384 bytes. Adding 1 MiB makes it likely that the host has to
  // move the block, so a cached address would now be stale.
  block.set<int64_t>("Size", 64 * 64 * 4 + (1 << 20));  // growing may move the bytes
  bm.call(kFillRect, int64_t{0}, int64_t{0}, int64_t{64}, int64_t{64}, uint32_t{0x00123456});
  EXPECT_EQ(Pixel(bm, 63, 63), 0x123456u);
  EXPECT_EQ(Ptr(block)[0], 0x12);
  // 100 bytes cannot hold the image, but pixel (0, 0) still lies inside them. An operation that
  // checked only its own pixel, and not the whole image size, would therefore write and be caught.
  block.set<int64_t>("Size", 100);  // now too small: the bitmap draws and reads nothing
  const std::string kept = host->memoryBlockBytes(block);
  bm.call(kFillRect, int64_t{0}, int64_t{0}, int64_t{64}, int64_t{64}, uint32_t{0x00FFFFFF});
  bm.call(kFillRectAlpha, int64_t{0}, int64_t{0}, int64_t{64}, int64_t{64}, uint8_t{0});
  bm.call(kDrawLine, int64_t{0}, int64_t{0}, int64_t{63}, int64_t{63}, uint32_t{0x00FFFFFF});
  bm.call(kDrawLineAA, int64_t{0}, int64_t{0}, int64_t{63}, int64_t{63}, uint32_t{0x00FFFFFF});
  bm.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0});
  bm.call(kSetComponents, int64_t{0}, int64_t{0}, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  // Set by hand because a new bitmap has 0 here; with the flag clear, Unpremultiply could do
  // nothing and the check would prove little.
  Rec(bm)->premultiplied = 1;
  bm.call("Unpremultiply()");
  EXPECT_EQ(Pixel(bm, 0, 0), 0u);
  Object other = New(5, 8, 8);
  // The shrunken bitmap is tried as the target and then as the source. The second call must leave
  // the 8 x 8 bitmap's 256 bytes at zero.
  bm.call(kDrawBitmap, other, int64_t{0}, int64_t{0});
  other.call(kDrawBitmap, bm, int64_t{0}, int64_t{0});
  EXPECT_EQ(Bytes(other), std::string(256, '\0'));
  EXPECT_TRUE(bm.call<Object>(kConvert, int64_t{3}).isNil());
  EXPECT_TRUE(bm.call<Object>("Clone(addAlphaChannel as Boolean) as RawBitmap", false).isNil());
  // Compares the 100 remaining bytes with the copy taken right after shrinking, which covers the
  // drawing calls above in one step.
  EXPECT_EQ(host->memoryBlockBytes(block), kept);
  block.set<int64_t>("Size", 64 * 64 * 4);  // large enough again
  // The refusal is not permanent. The first pixel was within the 100 bytes that were kept, so it
  // still holds the colour from the first fill.
  EXPECT_EQ(Pixel(bm, 0, 0), 0x123456u);
}

// ---- Pixel access ----

TEST_F(RawBitmapTest, PixelExamples) {
  Object argb = New(6, 2, 2);
  argb.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0x80102030});
  // Transparency 0x80 is stored as alpha 0xFF - 0x80 = 0x7F, in front of the colour bytes in this
  // format. Pixel turns it back, while PixelAlpha returns the stored 127.
  EXPECT_EQ(Bytes(argb).substr(0, 4), "\x7F\x10\x20\x30");
  EXPECT_EQ(Pixel(argb, 0, 0), 0x80102030u);
  EXPECT_EQ(argb.call<uint8_t>(kPixelAlpha, int64_t{0}, int64_t{0}), 127);

  Object g = New(0, 1, 1);
  // Grey is taken from the red byte and not from a weighted sum, so pure red becomes FF and reads
  // back as white.
  g.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0x00FF0000});
  EXPECT_EQ(Bytes(g), "\xFF");
  EXPECT_EQ(Pixel(g, 0, 0), 0x00FFFFFFu);

  Object cmyk = New(13, 1, 1);
  cmyk.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0x11223344});
  // Here the top byte is not transparency: it is stored as it is, after the other three, so 0x11
  // ends up last.
  EXPECT_EQ(Bytes(cmyk), "\x22\x33\x44\x11");
  EXPECT_EQ(Pixel(cmyk, 0, 0), 0x11223344u);

  Object cmyka = New(14, 1, 1);
  // Alpha is set first on purpose, so that the Pixel assignment after it would show if it
  // overwrote the 9.
  cmyka.assign(kPixelAlpha, int64_t{0}, int64_t{0}, uint8_t{9});
  cmyka.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0x11223344});
  EXPECT_EQ(Bytes(cmyka), std::string("\x22\x33\x44\x11\x09", 5)) << "the Color does not touch alpha";

  Object gA = New(1, 1, 1);
  gA.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0x40FF0000});
  // Transparency 0x40 becomes alpha 0xFF - 0x40 = 0xBF.
  EXPECT_EQ(Bytes(gA), "\xFF\xBF");
  EXPECT_EQ(Pixel(gA, 0, 0), 0x40FFFFFFu);

  Object rrggbb = New(20, 1, 1);
  rrggbb.assign(kPixel, int64_t{0}, int64_t{0}, uint32_t{0x00FF8000});
  // Pixel assignment has no effect on this 16-bit format, and reading gives 0. FillRect does write
  // it, as the placement table below records.
  EXPECT_EQ(Bytes(rrggbb), std::string(6, '\0'));
  EXPECT_EQ(Pixel(rrggbb, 0, 0), 0u);
  EXPECT_TRUE(New(8, 1, 1).get<bool>("HasAlphaChannel"));
  EXPECT_TRUE(New(23, 1, 1).get<bool>("HasAlphaChannel"));
}

// Coordinates outside the bitmap are ignored on writing and give 0 on reading. The list has each
// edge by one pixel, x = 3 and y = 2 being the first outside, and extreme values whose offset
// would overflow if it were computed before the range check.
TEST_F(RawBitmapTest, PixelAccessOutsideChangesAndReadsNothing) {
  Object bm = New(5, 3, 2);
  bm.call(kFillRect, int64_t{0}, int64_t{0}, int64_t{3}, int64_t{2}, uint32_t{0x00010203});
  std::string before = Bytes(bm);
  const int64_t outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT64_MIN, 0}, {0, INT64_MAX}};
  for (const auto& p : outside) {
    bm.assign(kPixel, p[0], p[1], uint32_t{0xFFFFFFFF});
    bm.assign(kPixelAlpha, p[0], p[1], uint8_t{7});
    bm.call(kSetComponents, p[0], p[1], 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(Pixel(bm, p[0], p[1]), 0u);
    EXPECT_EQ(bm.call<uint8_t>(kPixelAlpha, p[0], p[1]), 0);
    // Starting at -1 distinguishes an output that was left alone from one that was set to 0.
    float r = -1, g = -1, b = -1, k = -1, a = -1;
    bm.call(kGetComponents, p[0], p[1], &r, &g, &b, &k, &a);
    EXPECT_EQ(r, -1.0f);
  }
  EXPECT_EQ(Bytes(bm), before);
}

// Setting alpha where the format has none must not fall on some other byte of the pixel, and
// reading it gives 0 rather than 255.
TEST_F(RawBitmapTest, AlphaOnFormatsWithoutIt) {
  for (int64_t format : {0, 3, 9, 13, 15, 20, 22, 30}) {
    Object bm = New(format, 1, 1);
    bm.assign(kPixelAlpha, int64_t{0}, int64_t{0}, uint8_t{200});
    EXPECT_EQ(bm.call<uint8_t>(kPixelAlpha, int64_t{0}, int64_t{0}), 0) << format;
    EXPECT_EQ(Bytes(bm), std::string(static_cast<size_t>(Spec(format).pixelBytes), '\0')) << format;
  }
}

// Where each format's operations put a Color and an alpha, byte for byte, as
// recorded from the plug-in: Pixel assignment on one pixel and what Pixel
// reads back, FillRect and FillRectAlpha over two rows of 18 pixels (wide
// enough for the vector fill), PixelAlpha assignment. Pixels start as 5A
// bytes, so bytes a slot leaves alone show; rows carry three bytes of padding
// that no slot may touch.
TEST_F(RawBitmapTest, ColourPlacementBytesPerFormat) {
  struct Placed {
    std::string set;   // the pixel after Pixel assignment
    uint32_t get;      // Pixel read back
    std::string fill;  // each pixel FillRect wrote
  };
  struct Case {
    int64_t format;
    Placed colours[2];
    std::string setAlpha, fillAlpha;  // PixelAlpha assignment of 33, FillRectAlpha with 44
  };
  // The first colour has four different bytes, so the position of each can be told from the
  // result; its transparency 0x12 appears as alpha ED. The second has transparency FF, which gives
  // alpha 00.
  static const uint32_t kColours[2] = {0x12345678, 0xFF80C001};
  // Bytes are in memory order, written in hex. In formats 20 to 23 FillRect doubles each byte to
  // fill 16 bits, so 34 becomes 3434, while Pixel leaves the 5a bytes alone. Formats 15, 16 and 30
  // ignore all four operations, and formats 9 to 12 keep their unused byte at 5a.
  static const Case kCases[] = {
      {0, {{"34", 0x00343434, "34"}, {"80", 0x00808080, "80"}}, "5a", "5a"},
      {1, {{"34ed", 0x12343434, "34ed"}, {"8000", 0xFF808080, "8000"}}, "5a33", "5a44"},
      {2, {{"ed34", 0x12343434, "ed34"}, {"0080", 0xFF808080, "0080"}}, "335a", "445a"},
      {3, {{"345678", 0x00345678, "345678"}, {"80c001", 0x0080C001, "80c001"}}, "5a5a5a", "5a5a5a"},
      {4, {{"785634", 0x00345678, "785634"}, {"01c080", 0x0080C001, "01c080"}}, "5a5a5a", "5a5a5a"},
      {5, {{"345678ed", 0x12345678, "345678ed"}, {"80c00100", 0xFF80C001, "80c00100"}}, "5a5a5a33", "5a5a5a44"},
      {6, {{"ed345678", 0x12345678, "ed345678"}, {"0080c001", 0xFF80C001, "0080c001"}}, "335a5a5a", "445a5a5a"},
      {7, {{"785634ed", 0x12345678, "785634ed"}, {"01c08000", 0xFF80C001, "01c08000"}}, "5a5a5a33", "5a5a5a44"},
      {8, {{"ed785634", 0x12345678, "ed785634"}, {"0001c080", 0xFF80C001, "0001c080"}}, "335a5a5a", "445a5a5a"},
      {9, {{"3456785a", 0x00345678, "3456785a"}, {"80c0015a", 0x0080C001, "80c0015a"}}, "5a5a5a5a", "5a5a5a5a"},
      {10, {{"5a345678", 0x00345678, "5a345678"}, {"5a80c001", 0x0080C001, "5a80c001"}}, "5a5a5a5a", "5a5a5a5a"},
      {11, {{"7856345a", 0x00345678, "7856345a"}, {"01c0805a", 0x0080C001, "01c0805a"}}, "5a5a5a5a", "5a5a5a5a"},
      {12, {{"5a785634", 0x00345678, "5a785634"}, {"5a01c080", 0x0080C001, "5a01c080"}}, "5a5a5a5a", "5a5a5a5a"},
      {13, {{"34567812", 0x12345678, "34567812"}, {"80c001ff", 0xFF80C001, "80c001ff"}}, "5a5a5a5a", "5a5a5a5a"},
      {14,
       {{"345678125a", 0x12345678, "345678125a"}, {"80c001ff5a", 0xFF80C001, "80c001ff5a"}},
       "5a5a5a5a33",
       "5a5a5a5a44"},
      {15,
       {{"5a5a5a5a5a5a5a5a", 0x00000000, "5a5a5a5a5a5a5a5a"}, {"5a5a5a5a5a5a5a5a", 0x00000000, "5a5a5a5a5a5a5a5a"}},
       "5a5a5a5a5a5a5a5a",
       "5a5a5a5a5a5a5a5a"},
      {16,
       {{"5a5a5a5a5a5a5a5a5a5a", 0x00000000, "5a5a5a5a5a5a5a5a5a5a"},
        {"5a5a5a5a5a5a5a5a5a5a", 0x00000000, "5a5a5a5a5a5a5a5a5a5a"}},
       "5a5a5a5a5a5a5a5a5a5a",
       "5a5a5a5a5a5a5a5a5a5a"},
      {20,
       {{"5a5a5a5a5a5a", 0x00000000, "343456567878"}, {"5a5a5a5a5a5a", 0x00000000, "8080c0c00101"}},
       "5a5a5a5a5a5a",
       "5a5a5a5a5a5a"},
      {21,
       {{"5a5a5a5a5a5a5a5a", 0x00000000, "343456567878eded"}, {"5a5a5a5a5a5a5a5a", 0x00000000, "8080c0c001010000"}},
       "5a5a5a5a5a5a5a5a",
       "5a5a5a5a5a5a4444"},
      {22, {{"5a5a", 0x00000000, "3434"}, {"5a5a", 0x00000000, "8080"}}, "5a5a", "5a5a"},
      {23, {{"5a5a5a5a", 0x00000000, "3434eded"}, {"5a5a5a5a", 0x00000000, "80800000"}}, "5a5a5a5a", "5a5a4444"},
      {30,
       {{"5a5a5a5a5a5a5a5a5a5a5a5a", 0x00000000, "5a5a5a5a5a5a5a5a5a5a5a5a"},
        {"5a5a5a5a5a5a5a5a5a5a5a5a", 0x00000000, "5a5a5a5a5a5a5a5a5a5a5a5a"}},
       "5a5a5a5a5a5a5a5a5a5a5a5a",
       "5a5a5a5a5a5a5a5a5a5a5a5a"},
  };
  // The rectangle starts at (1, 1) and covers 18 x 2 pixels, which leaves row 0 and the first and
  // last columns as a border where a fill that runs too far would show.
  const int64_t w = 20, h = 3;
  for (const FormatSpec& f : Formats()) {
    SCOPED_TRACE(f.name);
    const size_t pb = static_cast<size_t>(f.pixelBytes);
    // The 3 extra bytes make the row length differ from width * pixelBytes, so code that steps by
    // the tight width would land on the wrong bytes in later rows.
    const int64_t rowBytes = w * f.pixelBytes + 3;
    const std::string before(static_cast<size_t>(h * rowBytes), '\x5A');
    // The bytes after writing `set` into pixel (0, 0) and `fill` into
    // pixels 1 to 18 of rows 1 and 2.
    auto expect = [&](const std::string& set, const std::string& fill) {
      std::string out = before;
      out.replace(0, pb, set);
      for (int64_t y = 1; y < h; ++y) {
        for (int64_t x = 1; x <= 18; ++x) out.replace(static_cast<size_t>(y * rowBytes + x * f.pixelBytes), pb, fill);
      }
      return ToHex(out);
    };
    // Offsets use rowBytes for the row and pixelBytes for the column, the same arithmetic as in
    // expect, so the padding is skipped.
    auto pixelAt = [&](const std::string& bytes, int64_t x, int64_t y) {
      return ToHex(bytes.substr(static_cast<size_t>(y * rowBytes + x * f.pixelBytes), pb));
    };
    Case actual{f.value, {}, "", ""};
    for (int i = 0; i < 2; ++i) {
      // A fresh bitmap for each colour, so that bytes left by the first cannot pass for results of
      // the second.
      Object bm = New(f.value, w, h, rowBytes);
      SetBytes(bm, before);
      bm.assign(kPixel, int64_t{0}, int64_t{0}, kColours[i]);
      bm.call(kFillRect, int64_t{1}, int64_t{1}, int64_t{18}, int64_t{2}, kColours[i]);
      const std::string bytes = Bytes(bm);
      Placed& p = actual.colours[i];
      // Pixel (1, 1) stands for the fill. The comparison after it rebuilds the full image from
      // these two samples, so a differing pixel elsewhere, or a touched padding byte, fails there.
      p = {pixelAt(bytes, 0, 0), Pixel(bm, 0, 0), pixelAt(bytes, 1, 1)};
      EXPECT_EQ(ToHex(bytes), expect(FromHex(p.set), FromHex(p.fill))) << "one pattern for the whole rectangle";
    }
    Object bm = New(f.value, w, h, rowBytes);
    SetBytes(bm, before);
    bm.assign(kPixelAlpha, int64_t{0}, int64_t{0}, uint8_t{0x33});
    bm.call(kFillRectAlpha, int64_t{1}, int64_t{1}, int64_t{18}, int64_t{2}, uint8_t{0x44});
    const std::string bytes = Bytes(bm);
    actual.setAlpha = pixelAt(bytes, 0, 0);
    actual.fillAlpha = pixelAt(bytes, 1, 1);
    EXPECT_EQ(ToHex(bytes), expect(FromHex(actual.setAlpha), FromHex(actual.fillAlpha)));
    // Stays null when the table has no row for the format. The final comparison then sets an empty
    // string against the actual row and fails.
    const Case* recorded = nullptr;
    for (const Case& c : kCases) {
      if (c.format == f.value) recorded = &c;
    }
    // Formats a case the way it is written in kCases, so a failure prints the recorded and the
    // actual row as text that can be compared directly.
    auto row = [](const Case& c) {
      std::string s = "{" + std::to_string(c.format) + ", {";
      for (const Placed& p : c.colours) {
        char get[16];
        std::snprintf(get, sizeof get, "0x%08X", p.get);
        // The address test is true for the first of the two colours only, which puts the comma
        // between them.
        s += "{\"" + p.set + "\", " + get + ", \"" + p.fill + "\"}" + (&p == c.colours ? ", " : "");
      }
      return s + "}, \"" + c.setAlpha + "\", \"" + c.fillAlpha + "\"},";
    };
    EXPECT_EQ(recorded ? row(*recorded) : "", row(actual));
  }
}

// Components: value / 255 or / 65535 in, trunc(v * 255) or trunc(v * 65535)
// out with the low bits kept, floats as they are.
TEST_F(RawBitmapTest, ComponentsTable) {
  // The 9s are inputs for components the format lacks. They must not reach the bytes, and the
  // matching outputs stay at -7. Out-of-range values wrap instead of being clamped: 1.5 * 255 =
  // 382 = 0x17E keeps 7E, and -0.5 * 255 = -127 keeps 81.
  struct Case {
    int64_t format;
    float in[5];        // r g b k a
    std::string bytes;  // what the pixel holds afterwards
    float out[5];       // read back; -7 where the output stays untouched
  } cases[] = {
      {3, {1.5f, 0.5f, 1.0f, 9, 9}, std::string("\x7E\x7F\xFF", 3), {126 / 255.0f, 127 / 255.0f, 1.0f, -7, -7}},
      {22, {0.5f, 9, 9, 9, 9}, std::string("\xFF\x7F", 2), {32767 / 65535.0f, -7, -7, -7, -7}},
      {1, {0.2f, 9, 9, 9, 0.6f}, std::string("\x33\x99", 2), {51 / 255.0f, -7, -7, -7, 153 / 255.0f}},
      {6, {0, 0.25f, 0.5f, 9, 1}, std::string("\xFF\x00\x3F\x7F", 4), {0, 63 / 255.0f, 127 / 255.0f, -7, 1}},
      {14,
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
       std::string("\x19\x33\x4C\x66\x7F", 5),
       {25 / 255.0f, 51 / 255.0f, 76 / 255.0f, 102 / 255.0f, 127 / 255.0f}},
      {3, {-0.5f, 2.0f, 0, 0, 0}, std::string("\x81\xFE\x00", 3), {129 / 255.0f, 254 / 255.0f, 0, -7, -7}},
      {30, {0.5f, -2.5f, 1e9f, 9, 9}, "", {0.5f, -2.5f, 1e9f, -7, -7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Spec(c.format).name);
    Object bm = New(c.format, 1, 1);
    bm.call(kSetComponents, int64_t{0}, int64_t{0}, c.in[0], c.in[1], c.in[2], c.in[3], c.in[4]);
    // The float format has no byte string in the table; it is checked by the values read back,
    // which must return unchanged even outside 0 to 1.
    if (!c.bytes.empty()) {
      EXPECT_EQ(ToHex(Bytes(bm)), ToHex(c.bytes));
    }
    float out[5] = {-7, -7, -7, -7, -7};
    bm.call(kGetComponents, int64_t{0}, int64_t{0}, &out[0], &out[1], &out[2], &out[3], &out[4]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.out[i]) << i;
  }
}

// Converting NaN, an infinity or an out-of-range float to an integer is undefined in C++, so the
// code under test has to handle these before the cast. The expected result for them is 0.
TEST_F(RawBitmapTest, NaNAndHugeComponentsAreDefined) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  Object bm = New(21, 1, 1);
  bm.call(kSetComponents, int64_t{0}, int64_t{0}, nan, inf, -inf, 0.0f, 1e30f);
  EXPECT_EQ(Bytes(bm), std::string(8, '\0'));
  Object b8 = New(5, 1, 1);
  // The alpha of 256 gives 256 * 255 = 65280 = 0xFF00, whose low byte is the final 0 in the
  // expected string.
  b8.call(kSetComponents, int64_t{0}, int64_t{0}, nan, 1e12f, -1e12f, 0.0f, 256.0f);
  // 1e12 * 255 truncates to a whole number whose low byte is kept.
  const double big = static_cast<double>(1e12f * 255.0f);
  // The product is about 2.55e14 and fits int64_t, so this cast is defined and the low byte can be
  // computed here. The negative case negates the whole number first and then takes its low byte.
  uint8_t expected = static_cast<uint8_t>(static_cast<int64_t>(big));
  uint8_t negExpected = static_cast<uint8_t>(-static_cast<int64_t>(big));
  EXPECT_EQ(ToHex(Bytes(b8)), ToHex(std::string{'\0', static_cast<char>(expected), static_cast<char>(negExpected),
                                                static_cast<char>(0)}));
}

// ---- ICC profiles ----

TEST_F(RawBitmapTest, ICCProfileMembers) {
  Object a = New(5, 1, 1), b = New(3, 1, 1);
  EXPECT_FALSE(a.get<bool>("HasICCColorProfile"));
  EXPECT_TRUE(a.get<String>("ICCColorProfileName").isNil());
  EXPECT_TRUE(a.get<String>("ICCProfileData").isNil());
  // No method sets a profile: other plug-ins do, through the table.
  RawBitmapData* r = Rec(a);
  // The data starts with a zero byte and the length is given explicitly, so treating the profile
  // as a C string would lose it.
  const std::string profile("\x00\x01icc\xFF", 6);
  r->formatOps->SetICCProfile(r, "sRGB \xC3\xA9", profile.data(), static_cast<int32_t>(profile.size()));
  EXPECT_TRUE(a.get<bool>("HasICCColorProfile"));
  String name = a.get<String>("ICCColorProfileName");
  EXPECT_EQ(name.bytes(), "sRGB \xC3\xA9");
  EXPECT_EQ(name.encoding(), kREALTextEncodingUTF8);
  EXPECT_EQ(a.get<String>("ICCProfileData").bytes(), profile);

  b.call("CopyICCColorProfileFrom(source as RawBitmap)", a);
  EXPECT_EQ(b.get<String>("ICCProfileData").bytes(), profile);
  EXPECT_NE(Rec(b)->iccProfileData, r->iccProfileData) << "a copy of its own";
  // Copying from itself must keep the data, which would be lost if the old profile were released
  // before the source was read.
  a.call("CopyICCColorProfileFrom(source as RawBitmap)", a);
  EXPECT_EQ(a.get<String>("ICCProfileData").bytes(), profile);
  // A nil source is ignored; it does not count as a source without a profile, which clears the
  // target further down.
  a.call("CopyICCColorProfileFrom(source as RawBitmap)", Object());
  EXPECT_TRUE(a.get<bool>("HasICCColorProfile"));

  Object clone = a.call<Object>("Clone(addAlphaChannel as Boolean) as RawBitmap", false);
  EXPECT_EQ(clone.get<String>("ICCProfileData").bytes(), profile);
  EXPECT_TRUE(a.call<Object>(kConvert, int64_t{3}).get<String>("ICCProfileData").isNil());

  a.call("CopyICCColorProfileFrom(source as RawBitmap)", New(5, 1, 1));
  EXPECT_FALSE(a.get<bool>("HasICCColorProfile"));
  // Set to nonzero values by hand, because they start at 0 and the reset by ClearICCColorProfile
  // would not be visible otherwise.
  r->reserved1 = 3;
  r->reserved2 = 4;
  b.call("ClearICCColorProfile()");
  a.call("ClearICCColorProfile()");
  EXPECT_FALSE(b.get<bool>("HasICCColorProfile"));
  EXPECT_EQ(r->reserved1, 0);
  EXPECT_EQ(r->reserved2, 0);
  // A negative length leaves no data; a null name no name.
  r->formatOps->SetICCProfile(r, nullptr, profile.data(), -1);
  EXPECT_FALSE(a.get<bool>("HasICCColorProfile"));
}

// ---- Clone ----

TEST_F(RawBitmapTest, CloneTable) {
  struct Case {
    int64_t format;
    bool addAlpha;
    int64_t result;
  } cases[] = {
      {0, true, 1},  {3, true, 5},   {9, true, 5},   {10, true, 6},  {11, true, 7},
      {12, true, 8}, {13, true, 14}, {15, true, 16}, {20, true, 21}, {22, true, 23},
      {5, true, 5},  {4, true, 4},   {30, true, 30}, {3, false, 3},  {23, false, 23},
  };
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937_64 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Spec(c.format).name) + (c.addAlpha ? " +alpha" : ""));
    const FormatSpec& s = Spec(c.format);
    // Five bytes of padding per source row, filled with random values too, show up in the
    // comparison if Clone copies whole rows.
    const int64_t w = 3, h = 2, rowBytes = w * s.pixelBytes + 5;
    Object bm = New(c.format, w, h, rowBytes);
    std::string bytes = RandomBytes(rng, static_cast<size_t>(h * rowBytes));
    SetBytes(bm, bytes);
    Rec(bm)->horizontalResolution = 300;
    Rec(bm)->verticalResolution = 150;
    // The flag is set on the source to show that the clone does not take it over, unlike the two
    // resolutions.
    Rec(bm)->premultiplied = 1;
    Object clone = bm.call<Object>("Clone(addAlphaChannel as Boolean) as RawBitmap", c.addAlpha);
    ASSERT_FALSE(clone.isNil());
    EXPECT_NE(clone.get(), bm.get());
    const FormatSpec& t = Spec(c.result);
    EXPECT_EQ(clone.get<int64_t>("ImageFormat"), c.result);
    EXPECT_EQ(clone.get<int64_t>("RowBytes"), w * t.pixelBytes) << "tight rows";
    EXPECT_EQ(clone.get<int64_t>("HorizontalResolution"), 300);
    EXPECT_EQ(clone.get<int64_t>("VerticalResolution"), 150);
    EXPECT_FALSE(clone.get<bool>("Premultiplied"));
    std::string expected;
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        std::string px = bytes.substr(static_cast<size_t>(y * rowBytes + x * s.pixelBytes), s.pixelBytes);
        // Makes room for the alpha where the pixel grows, as from 3 to 4 bytes. Where the size
        // stays the same, as from 9 to 5, the alpha written below replaces the unused byte.
        px.resize(t.pixelBytes, '\0');
        if (c.result != c.format) {
          px[t.alpha] = '\xFF';
          // A 16-bit alpha takes two bytes, so both are set to give 0xFFFF.
          if (t.depth == 16) px[t.alpha + 1] = '\xFF';
        }
        expected += px;
      }
    }
    EXPECT_EQ(ToHex(Bytes(clone)), ToHex(expected));
  }
}

}  // namespace
}  // namespace vttest
