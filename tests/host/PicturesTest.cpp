// The host's Pictures and Graphics on their own: what backs a picture of
// each application kind, masks, resolutions, the locked description, and
// DrawPicture, checked through cairo's and libgd's own functions.
#include <cmath>
#include <limits>

#include "PictureSupport.h"

namespace vttest {
namespace {

using vthost::AppKind;
using vthost::PictureContext;
using vthost::PictureImage;
using vthost::PictureSurface;

// Draws and inspects pictures backed by cairo surfaces or libgd images, and compares the results
// with direct library calls or fixed pixel values. The application kind set on the host when a
// picture is made decides its backing, so a test that needs libgd switches to Console before it
// makes the picture. Tests that use a cairo surface without setting a kind rely on the host
// starting as Desktop. Drawing starts from the destination's Graphics object, while sources and
// masks are often painted straight into the native image, past the host.
class PicturesTest : public HostTest {
 protected:
  Object Graphics(const Object& picture) { return picture.get<Object>("Graphics"); }
};

// Each case makes one 5 by 3 picture and checks the properties first, then the native image.
// Exactly one of PictureSurface and PictureImage may be non-null, which is how the test tells the
// two backings apart.
TEST_F(PicturesTest, ConstructorsMakeTheImageOfTheApplicationKind) {
  struct Case {
    AppKind kind;
    int64_t depth;  // 0: the alpha constructor
    cairo_format_t format;
    bool trueColour;
    uint32_t pixel;  // cairo: the 32-bit pixel, RGB bits only without alpha; libgd: its pixel value
  } cases[] = {
      {AppKind::Desktop, 32, CAIRO_FORMAT_RGB24, false, 0xFFFFFF},
      {AppKind::Desktop, 24, CAIRO_FORMAT_RGB24, false, 0xFFFFFF},
      {AppKind::Desktop, 16, CAIRO_FORMAT_RGB16_565, false, 0},
      {AppKind::Desktop, 0, CAIRO_FORMAT_ARGB32, false, 0},
      {AppKind::Console, 32, CAIRO_FORMAT_INVALID, true, 0x00FFFFFF},
      {AppKind::Console, 24, CAIRO_FORMAT_INVALID, true, 0x00FFFFFF},
      {AppKind::Console, 16, CAIRO_FORMAT_INVALID, true, 0x00FFFFFF},
      {AppKind::Console, 8, CAIRO_FORMAT_INVALID, false, 0},
      {AppKind::Console, 0, CAIRO_FORMAT_INVALID, true, 0x7F000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " depth " + std::to_string(c.depth));
    host->setAppKind(c.kind);
    // A depth of 0 in the table only selects the alpha constructor and is never passed to
    // MakePicture here. The picture that results reports a depth of 32, as the Depth check
    // expects.
    Object pic = c.depth ? MakePicture(*host, 5, 3, c.depth) : MakeAlphaPicture(*host, 5, 3);
    EXPECT_EQ(pic.get<int64_t>("Width"), 5);
    EXPECT_EQ(pic.get<int64_t>("Height"), 3);
    EXPECT_EQ(pic.get<int64_t>("Depth"), c.depth ? c.depth : 32);
    EXPECT_EQ(pic.get<bool>("HasAlphaChannel"), c.depth == 0);
    EXPECT_EQ(pic.get<int64_t>("ImageCount"), 1);
    if (c.kind == AppKind::Desktop) {
      cairo_surface_t* s = PictureSurface(pic);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(PictureImage(pic), nullptr);
      EXPECT_EQ(cairo_image_surface_get_format(s), c.format);
      // Drawing through the picture's context must land on the very surface that PictureSurface
      // returns, or pixel checks on that surface would miss it.
      EXPECT_EQ(cairo_get_target(PictureContext(pic)), s);
      if (c.format == CAIRO_FORMAT_RGB16_565) {
        uint16_t v;
        // The 16-bit case has its own check because CairoPixel is used here for 32-bit pixels.
        // White in 5-6-5 has all sixteen bits set, 0xFFFF, so the table's pixel value of 0 is not
        // used for this format.
        std::memcpy(&v, cairo_image_surface_get_data(s), 2);
        EXPECT_EQ(v, 0xFFFF);
      } else {
        // Cairo leaves the top byte of an RGB24 pixel undefined, so only the colour bits are
        // compared. For ARGB32 that byte is alpha and counts: a new alpha picture must be 0 in all
        // 32 bits, which is fully transparent.
        uint32_t mask = c.format == CAIRO_FORMAT_RGB24 ? 0xFFFFFF : 0xFFFFFFFF;
        EXPECT_EQ(CairoPixel(s, 4, 2) & mask, c.pixel);
      }
    } else {
      gdImagePtr im = PictureImage(pic);
      ASSERT_NE(im, nullptr);
      EXPECT_EQ(PictureSurface(pic), nullptr);
      EXPECT_EQ(gdImageTrueColor(im) != 0, c.trueColour);
      // Position (4, 2) is the last pixel of a 5 by 3 image, so an initial fill that stopped short
      // would show. The function also looks up palette colours, which lets true colour and palette
      // images share this line.
      int px = gdImageGetTrueColorPixel(im, 4, 2);
      if (c.trueColour) {
        // In libgd alpha runs from 0, opaque, to 127, transparent. The alpha picture's 0x7F000000
        // is therefore fully transparent black, and 0x00FFFFFF is opaque white.
        EXPECT_EQ(static_cast<uint32_t>(px), c.pixel);
        EXPECT_EQ(im->alphaBlendingFlag, 0) << "writes store alpha as given";
        EXPECT_EQ(im->saveAlphaFlag, 1);
      } else {
        EXPECT_EQ(px & 0xFFFFFF, 0xFFFFFF) << "a palette picture starts white";
      }
    }
  }
}

// Bad sizes and depths must not throw: the constructor still returns an object, but one with width
// 0, no native image, no Graphics and no mask. The limits depend on the kind, since depth 8 fails
// here on Desktop yet makes a palette picture on Console. Width and height are 64-bit, so a value
// such as 2 to the 40th has to be refused too.
TEST_F(PicturesTest, UnusableSizesAndDepthsLeaveAPictureWithoutImage) {
  struct Case {
    AppKind kind;
    int64_t width, height, depth;
  } cases[] = {
      {AppKind::Desktop, 0, 3, 32},     {AppKind::Desktop, 3, -1, 32},
      {AppKind::Desktop, 32768, 1, 32}, {AppKind::Desktop, 3, 3, 8},
      {AppKind::Desktop, 3, 3, 0},      {AppKind::Console, 1, 32768, 32},
      {AppKind::Console, 3, 3, 1},      {AppKind::Console, int64_t{1} << 40, 3, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " depth " + std::to_string(c.depth));
    host->setAppKind(c.kind);
    // Depth 0 goes to the ordinary constructor here, unlike in the test above, and is refused.
    Object pic = MakePicture(*host, c.width, c.height, c.depth);
    EXPECT_EQ(pic.get<int64_t>("Width"), 0);
    EXPECT_EQ(PictureSurface(pic), nullptr);
    EXPECT_EQ(PictureImage(pic), nullptr);
    EXPECT_TRUE(Graphics(pic).isNil());
    EXPECT_TRUE(pic.call<Object>(kGetMask, true).isNil());
    // The description starts with junk in its fields, so the checks below prove that a failed lock
    // clears the type and the data pointer. A zeroed one would pass even if the lock wrote
    // nothing.
    REALpictureDescription d{99, &d, 1, 1};
    EXPECT_FALSE(LockDescription(*host, pic, &d));
    EXPECT_EQ(d.pictureType, 0u);
    EXPECT_EQ(d.pictureData, nullptr);
  }
}

// One picture goes through the whole life of a mask: none, made on request, replaced, kept after a
// refused change, and removed. Object pointers are compared rather than pixels, because the
// picture must hand back the same mask object and not a copy.
TEST_F(PicturesTest, MasksArePicturesOfTheSameKindHeldByReference) {
  for (AppKind kind : {AppKind::Desktop, AppKind::Console}) {
    host->setAppKind(kind);
    Object pic = MakePicture(*host, 4, 2, 32);
    // The flag says whether a missing mask is to be made. With false the call only looks, so it
    // gives nil until the call with true has made one.
    EXPECT_TRUE(pic.call<Object>(kGetMask, false).isNil());
    Object made = pic.call<Object>(kGetMask, true);
    ASSERT_FALSE(made.isNil());
    EXPECT_EQ(pic.call<Object>(kGetMask, false).get(), made.get()) << "the same mask again";
    EXPECT_EQ(made.get<int64_t>("Width"), 4);
    EXPECT_EQ(made.get<int64_t>("Height"), 2);
    if (kind == AppKind::Desktop) {
      EXPECT_EQ(CairoPixel(PictureSurface(made), 3, 1) & 0xFFFFFF, 0u) << "a new mask is black: opaque";
    } else {
      // In a true colour libgd image the value 0 means black with alpha 0, which is opaque, so
      // this matches the cairo check above.
      EXPECT_EQ(gdImageGetTrueColorPixel(PictureImage(made), 3, 1), 0);
    }

    Object other = MakePicture(*host, 9, 9, 32);  // any size is taken
    pic.call(kSetMask, other);
    EXPECT_EQ(pic.call<Object>(kGetMask, false).get(), other.get());
    // Setting a picture as its own mask is ignored, so the earlier mask stays in place rather than
    // being cleared.
    pic.call(kSetMask, pic);  // not itself
    EXPECT_EQ(pic.call<Object>(kGetMask, false).get(), other.get());
    pic.call(kSetMask, Object());
    EXPECT_TRUE(pic.call<Object>(kGetMask, false).isNil());

    Object alpha = MakeAlphaPicture(*host, 4, 2);  // alpha pictures have no mask
    // Even a request to make a mask gives nil here, and setting one has no effect.
    EXPECT_TRUE(alpha.call<Object>(kGetMask, true).isNil());
    alpha.call(kSetMask, other);
    EXPECT_TRUE(alpha.call<Object>(kGetMask, false).isNil());
  }
}

TEST_F(PicturesTest, ResolutionsAndImageCountAreReadByName) {
  // This is the entry that reads an integer property by its name. It returns false when the
  // property is absent, which lets a caller tell a missing property from one whose value is 0.
  auto getInteger =
      reinterpret_cast<RBBoolean (*)(REALobject, const char*, RBInteger*)>(host->resolve("REALGetPropValueInteger"));
  Object pic = MakePicture(*host, 2, 2, 32);
  EXPECT_EQ(pic.get<int64_t>("HorizontalResolution"), 72);
  EXPECT_EQ(pic.get<int64_t>("VerticalResolution"), 72);
  pic.set<int64_t>("HorizontalResolution", 300);
  pic.set<int64_t>("VerticalResolution", 150);
  RBInteger v = 0;
  // The lower-case name finds the same property, so the lookup ignores case.
  EXPECT_TRUE(getInteger(pic.get(), "horizontalresolution", &v));
  EXPECT_EQ(v, 300);
  EXPECT_EQ(pic.get<int64_t>("VerticalResolution"), 150);
  vthost::SetPictureImageCount(pic, 3);
  EXPECT_EQ(pic.get<int64_t>("ImageCount"), 3);
  // Hiding works by property: VerticalResolution can no longer be read by name, while
  // HorizontalResolution on the same picture still can.
  host->hideProperty("Picture", "VerticalResolution");
  EXPECT_FALSE(getInteger(pic.get(), "VerticalResolution", &v)) << "as on a host that lacks it";
  EXPECT_TRUE(getInteger(pic.get(), "HorizontalResolution", &v));
}

// The type field decides what the data pointer is: a cairo context for Desktop, not the surface,
// and a gdImagePtr for Console. Code that casts pictureData must look at pictureType first.
TEST_F(PicturesTest, TheLockedDescriptionNamesTheNativeImage) {
  for (AppKind kind : {AppKind::Desktop, AppKind::Console}) {
    host->setAppKind(kind);
    Object pic = MakePicture(*host, 7, 5, 32);
    REALpictureDescription d{};
    ASSERT_TRUE(LockDescription(*host, pic, &d));
    EXPECT_EQ(d.width, 7);
    EXPECT_EQ(d.height, 5);
    if (kind == AppKind::Desktop) {
      EXPECT_EQ(d.pictureType, kPictureTypeCairo);
      EXPECT_EQ(d.pictureData, PictureContext(pic));
      EXPECT_EQ(cairo_get_target(static_cast<cairo_t*>(d.pictureData)), PictureSurface(pic));
    } else {
      EXPECT_EQ(d.pictureType, kPictureTypeGDImage);
      EXPECT_EQ(d.pictureData, PictureImage(pic));
      EXPECT_EQ(static_cast<gdImagePtr>(d.pictureData)->tpixels, PictureImage(pic)->tpixels);
    }
    // The second lock is counted on top of the first, so two unlocks are needed to bring the count
    // from 2 back to 0. The leak report gives the number of open locks, not the number of locked
    // pictures.
    ASSERT_TRUE(LockDescription(*host, pic, &d)) << "locks nest";
    EXPECT_EQ(host->pictureLocks(), 2);
    EXPECT_NE(host->leakReport().find("2 picture description(s) still locked"), std::string::npos);
    UnlockDescription(*host, pic);
    UnlockDescription(*host, pic);
    EXPECT_EQ(host->pictureLocks(), 0);
  }
  REALpictureDescription d{};
  Object block = host->memoryBlock(int64_t{4});
  EXPECT_FALSE(LockDescription(*host, block, &d)) << "not a picture";
  EXPECT_FALSE(LockDescription(*host, Object(), &d));
}

// The imbalance is provoked on a local Host, apart from the one the fixture owns.
TEST(PictureLocks, UnbalancedLocksAreReported) {
  Host host;
  Object pic = MakePicture(host, 2, 2, 32);
  // Nothing has been locked yet, so this unlock has no partner. The host reports it, and the lock
  // that follows still succeeds.
  UnlockDescription(host, pic);
  EXPECT_NE(host.leakReport().find("unlock of a picture description that is not locked"), std::string::npos);
  REALpictureDescription d{};
  ASSERT_TRUE(LockDescription(host, pic, &d));
  // This drops the test's only handle and so releases the picture while its lock is open. The host
  // records that and takes the lock off its count, which is why pictureLocks is 0 afterwards.
  pic = Object();
  EXPECT_NE(host.leakReport().find("picture released while its description was locked"), std::string::npos);
  EXPECT_EQ(host.pictureLocks(), 0);
}

// A source of four opaque and translucent colours, drawn by the host and by
// cairo itself onto copies of one destination.
TEST_F(PicturesTest, DrawPictureCompositesLikeCairo) {
  Object dst = MakePicture(*host, 8, 6, 32);
  Object src = MakeAlphaPicture(*host, 4, 4);
  cairo_t* cr = cairo_create(PictureSurface(src));
  cairo_set_source_rgba(cr, 0.8, 0.2, 0.1, 0.5);
  cairo_rectangle(cr, 0, 0, 2, 4);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.1, 0.3, 0.9, 1.0);
  cairo_rectangle(cr, 2, 1, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  struct Case {
    double x, y, w1, h1, sx, sy, w2, h2;
  } cases[] = {
      {1, 1, 4, 4, 0, 0, 4, 4},   // whole, at an offset
      {0, 0, 2, 3, 1, 1, 2, 3},   // a part
      {0, 0, 8, 6, 0, 0, 4, 3},   // scaled up
      {-1, 2, 3, 3, 0, 0, 3, 3},  // partly outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.sx) + " " + std::to_string(c.w1));
    cairo_surface_t* expected = CopySurface(PictureSurface(dst));
    cairo_t* ref = cairo_create(expected);
    // The clip is set while the coordinates are still those of the destination. After the
    // translate and scale the same numbers would mark another area.
    cairo_rectangle(ref, c.x, c.y, c.w1, c.h1);
    cairo_clip(ref);
    cairo_translate(ref, c.x, c.y);
    // The scale is destination size over source size: 8 / 4 and 6 / 3 in the third case, so each
    // source pixel covers 2 by 2.
    cairo_scale(ref, c.w1 / c.w2, c.h1 / c.h2);
    // The negative offset is in source units, since the scale is already in force. In the second
    // case it brings source pixel (1, 1) to the destination's origin.
    cairo_set_source_surface(ref, PictureSurface(src), -c.sx, -c.sy);
    cairo_paint(ref);
    cairo_destroy(ref);
    Graphics(dst).call(kDrawPicture, src, c.x, c.y, c.w1, c.h1, c.sx, c.sy, c.w2, c.h2);
    EXPECT_TRUE(SamePixels(PictureSurface(dst), expected));
    cairo_surface_destroy(expected);
  }
  // A whole opaque draw copies every pixel.
  Object back = MakePicture(*host, 4, 4, 32);
  // The source rectangle starts at (2, 1), so pixel (3, 2) of the new picture comes from (3 + 2, 2
  // + 1) = (5, 3) of the old one.
  Graphics(back).call(kDrawPicture, dst, 0.0, 0.0, 4.0, 4.0, 2.0, 1.0, 4.0, 4.0);
  EXPECT_EQ(CairoPixel(PictureSurface(back), 3, 2) & 0xFFFFFF, CairoPixel(PictureSurface(dst), 5, 3) & 0xFFFFFF);
}

TEST_F(PicturesTest, DrawPictureCompositesLikeLibgd) {
  host->setAppKind(AppKind::Console);
  Object dst = MakePicture(*host, 8, 6, 32);
  Object src = MakeAlphaPicture(*host, 4, 4);
  gdImagePtr s = PictureImage(src);
  // The corners are inclusive, so this fills columns 0 and 1 and rows 0 to 3. Blending is off on a
  // new picture, so the alpha of 64, about half, is stored as given and not mixed with the
  // background.
  gdImageFilledRectangle(s, 0, 0, 1, 3, gdTrueColorAlpha(200, 50, 25, 64));
  gdImageFilledRectangle(s, 2, 1, 3, 2, gdTrueColorAlpha(25, 75, 230, 0));
  struct Case {
    int x, y, w1, h1, sx, sy, w2, h2;
  } cases[] = {{1, 1, 4, 4, 0, 0, 4, 4}, {0, 0, 2, 3, 1, 1, 2, 3}, {0, 0, 8, 6, 0, 0, 4, 3}, {-1, 2, 3, 3, 0, 0, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.sx) + " " + std::to_string(c.w1));
    gdImagePtr expected = gdImageClone(PictureImage(dst));
    // Pictures keep blending switched off, so the copy needs it switched on to composite as
    // DrawPicture does.
    gdImageAlphaBlending(expected, 1);
    // Equal sizes need no resampling, and the reference uses the plain copy for them. The third
    // case, 4 by 3 onto 8 by 6, is the only one that takes the resampling path.
    if (c.w1 == c.w2 && c.h1 == c.h2) {
      gdImageCopy(expected, s, c.x, c.y, c.sx, c.sy, c.w2, c.h2);
    } else {
      gdImageCopyResampled(expected, s, c.x, c.y, c.sx, c.sy, c.w1, c.h1, c.w2, c.h2);
    }
    Graphics(dst).call(kDrawPicture, src, double(c.x), double(c.y), double(c.w1), double(c.h1), double(c.sx),
                       double(c.sy), double(c.w2), double(c.h2));
    EXPECT_TRUE(SamePixels(PictureImage(dst), expected));
    EXPECT_EQ(PictureImage(dst)->alphaBlendingFlag, 0) << "blending is on only while drawing";
    gdImageDestroy(expected);
  }
  // Half-transparent red over white, as libgd blends it.
  Object white = MakePicture(*host, 1, 1, 32);
  Object red = MakeAlphaPicture(*host, 1, 1);
  gdImageSetPixel(PictureImage(red), 0, 0, gdTrueColorAlpha(255, 0, 0, 64));
  Graphics(white).call(kDrawPicture, red, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
  EXPECT_EQ(gdImageGetTrueColorPixel(PictureImage(white), 0, 0),
            gdAlphaBlend(0x00FFFFFF, gdTrueColorAlpha(255, 0, 0, 64)));
}

// A mask pixel of red r keeps (255 - r) / 255 of the picture: black draws
// it, white leaves the destination, gray blends.
TEST_F(PicturesTest, DrawPictureGoesThroughTheMask) {
  for (AppKind kind : {AppKind::Desktop, AppKind::Console}) {
    SCOPED_TRACE(static_cast<int>(kind));
    host->setAppKind(kind);
    Object dst = MakePicture(*host, 3, 1, 32);  // white
    Object src = MakePicture(*host, 3, 1, 32);
    // The mask belongs to the source picture, so the draw call below needs no extra argument for
    // it. Its first pixel stays black, the second is made white and the third gray.
    Object mask = src.call<Object>(kGetMask, true);  // black
    if (kind == AppKind::Desktop) {
      cairo_t* cr = cairo_create(PictureSurface(src));
      cairo_set_source_rgb(cr, 1, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      SetCairoPixel(PictureSurface(mask), 1, 0, 0xFFFFFFFF);
      // Gray has red 0x80 = 128, so 255 - 128 = 127 parts in 255 of the picture are kept.
      SetCairoPixel(PictureSurface(mask), 2, 0, 0xFF808080);
    } else {
      gdImageFilledRectangle(PictureImage(src), 0, 0, 2, 0, 0xFF0000);
      gdImageSetPixel(PictureImage(mask), 1, 0, 0xFFFFFF);
      gdImageSetPixel(PictureImage(mask), 2, 0, 0x808080);
    }
    Graphics(dst).call(kDrawPicture, src, 0.0, 0.0, 3.0, 1.0, 0.0, 0.0, 3.0, 1.0);
    if (kind == AppKind::Desktop) {
      cairo_surface_t* s = PictureSurface(dst);
      EXPECT_EQ(CairoPixel(s, 0, 0) & 0xFFFFFF, 0xFF0000u);
      EXPECT_EQ(CairoPixel(s, 1, 0) & 0xFFFFFF, 0xFFFFFFu);
      // 127 / 255 of red over white, as cairo rounds it.
      cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
      cairo_t* cr = cairo_create(ref);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 1, 0, 0);
      cairo_paint_with_alpha(cr, 127 / 255.0);
      cairo_destroy(cr);
      EXPECT_EQ(CairoPixel(s, 2, 0) & 0xFFFFFF, CairoPixel(ref, 0, 0) & 0xFFFFFF);
      cairo_surface_destroy(ref);
    } else {
      gdImagePtr im = PictureImage(dst);
      EXPECT_EQ(gdImageGetTrueColorPixel(im, 0, 0), 0xFF0000);
      EXPECT_EQ(gdImageGetTrueColorPixel(im, 1, 0), 0xFFFFFF);
      // In whole numbers 127 * 127 / 255 is 63, and the pixel drawn gets libgd alpha 127 - 63 =
      // 64. The order matters: dividing 127 by 255 first would give 0.
      int opacity = 127 * 127 / 255;  // what a mask of red 128 leaves of an opaque pixel
      EXPECT_EQ(gdImageGetTrueColorPixel(im, 2, 0),
                gdAlphaBlend(0xFFFFFF, gdTrueColorAlpha(255, 0, 0, gdAlphaTransparent - opacity)));
    }
  }
}

// Each refused call is silent: it neither throws nor changes a pixel. They all use one Graphics
// object, so its state after the refusals is tested as well.
TEST_F(PicturesTest, NothingIsDrawnAcrossKindsOntoItselfOrOutsideSaneRectangles) {
  Object desk = MakePicture(*host, 2, 2, 32);
  host->setAppKind(AppKind::Console);
  // Kind is fixed when a picture is made, so this one stays a libgd image after the host goes back
  // to Desktop.
  Object cons = MakeAlphaPicture(*host, 2, 2);
  host->setAppKind(AppKind::Desktop);
  Object red = MakePicture(*host, 2, 2, 32);
  cairo_t* cr = cairo_create(PictureSurface(red));
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Object g = Graphics(desk);
  g.call(kDrawPicture, cons, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  g.call(kDrawPicture, desk, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  g.call(kDrawPicture, red, nan, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  g.call(kDrawPicture, red, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  g.call(kDrawPicture, red, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, -1.0);
  g.call(kDrawPicture, red, 1e300, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  g.call(kDrawPicture, Object(), 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  EXPECT_EQ(CairoPixel(PictureSurface(desk), 1, 1) & 0xFFFFFF, 0xFFFFFFu);
  // An error in a cairo context is permanent and stops all later drawing. Bad numbers such as NaN
  // must therefore be turned away before they reach cairo.
  EXPECT_EQ(cairo_status(PictureContext(desk)), CAIRO_STATUS_SUCCESS);
  // The same source with a sound rectangle does draw, which shows that the white pixel above came
  // from the refusals and not from a Graphics that never draws.
  g.call(kDrawPicture, red, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  EXPECT_EQ(CairoPixel(PictureSurface(desk), 1, 1) & 0xFFFFFF, 0xFF0000u);
}

// Hosts before 2018.02 have no Double DrawPicture; the older entry takes
// Integer coordinates.
class OldPicturesTest : public PicturesTest {
 protected:
  double HostVersion() const override { return 2018.01; }
};

TEST_F(OldPicturesTest, DrawOnlyThroughTheOlderEntry) {
  Object dst = MakePicture(*host, 2, 2, 32);
  Object red = MakePicture(*host, 2, 2, 32);
  cairo_t* cr = cairo_create(PictureSurface(red));
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  Object g = Graphics(dst);
  // On this host the call with Double arguments fails loudly with an exception; it does not fall
  // back to the Integer entry.
  EXPECT_THROW(g.call(kDrawPicture, red, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0), vthost::CallError);
  auto draw = reinterpret_cast<REALGraphicsDrawPictureProc>(host->resolve(kGraphicsDrawPictureEntry));
  ASSERT_NE(draw, nullptr);
  // The target is the right column only, one pixel wide and two high from (1, 0). Pixel (0, 0)
  // must stay white while (1, 1) turns red.
  draw(g.get(), red.get(), 1, 0, 1, 2, 0, 0, 1, 2);
  EXPECT_EQ(CairoPixel(PictureSurface(dst), 0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(CairoPixel(PictureSurface(dst), 1, 1) & 0xFFFFFF, 0xFF0000u);
  draw(red.get(), red.get(), 0, 0, 1, 1, 0, 0, 1, 1);  // not a Graphics: nothing happens
}

}  // namespace
}  // namespace vttest
