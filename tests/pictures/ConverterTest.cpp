// VTRawBitmapConverter and VTRBConverterCons through the host: registration,
// round trips RawBitmap -> Picture -> RawBitmap for every format in both
// application kinds (pixels read through cairo and libgd), pictures made by
// cairo and libgd themselves, masks, resolutions, the redraw of depth-16
// pictures and what each converter refuses.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "ConverterSupport.h"

namespace vttest {
namespace {

TEST_F(ConverterTest, RegisterAsTheirDeliverablesShould) {
  struct Case {
    const char* deliverable;
    const char* cls;
    intptr_t flags;
    std::vector<std::string> shared;
  } cases[] = {
      {"VTRawBitmapConverter", kDesktopConverter, 0, {kDesktopToPicture, kFromPicture}},
      {"VTRBConverterCons", kConsoleConverter, 8, {kConsoleToPicture, kFromPicture}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistrationNames(*host, c.deliverable), std::vector<std::string>{c.cls});
    EXPECT_EQ(host->announcedVersion(c.deliverable), 13);
    const vthost::ClassInfo* info = host->findClass(c.cls);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->def->flags, c.flags);
    EXPECT_EQ(info->def->dataSize, 1);
    EXPECT_EQ(info->super, nullptr);
    EXPECT_STREQ(info->def->interfaces, "");
    EXPECT_NE(info->def->constructor, nullptr);
    EXPECT_NE(info->def->destructor, nullptr);
    EXPECT_TRUE(info->methods.empty());
    EXPECT_TRUE(info->properties.empty());
    std::vector<std::string> shared;
    for (const auto& m : info->sharedMethods) {
      shared.push_back(m.text);
      EXPECT_EQ(m.flags, c.flags) << m.text;
    }
    EXPECT_EQ(shared, c.shared);
  }
}

// Every format, and the bitmaps of the channel constructors (which have no
// compositors), to a picture and back, in the three ways. Rows are padded
// so that row steps show. Resolutions travel both ways.
class RoundTripTest : public ConverterTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(RoundTripTest, EveryFormatToAPictureAndBack) {
  const Mode mode = GetParam();
  Use(mode);
  std::mt19937_64 rng(42);
  const int64_t w = 5, h = 3;
  struct Source {
    std::string name;
    FormatSpec spec;
    Object bitmap;
  };
  std::vector<Source> sources;
  for (const FormatSpec& f : Formats()) sources.push_back({f.name, f, New(f.value, w, h, w * f.pixelBytes + 3)});
  const int64_t layouts[] = {kFormat_g, kFormat_gA, kFormat_RGB, kFormat_RGBA};  // of 1 to 4 channels
  for (int64_t channels = 1; channels <= 4; ++channels) {
    Object bm = host->newInstance("RawBitmap");
    bm.call("Constructor(width as Integer,height as Integer,channels as Integer)", w, h, channels);
    sources.push_back({"channels " + std::to_string(channels), Spec(layouts[channels - 1]), bm});
  }
  const float floats[] = {0.5f, -0.1f, 1.2f, 0.0f, 1.0f, 0.25f, 0.998f, 0.5f / 255, 1.5f / 255};
  for (Source& s : sources) {
    SCOPED_TRACE(s.name);
    RawBitmapData* rec = Rec(s.bitmap);
    ASSERT_EQ(rec->isValid, 1);
    uint8_t* bytes = Ptr(Block(s.bitmap));
    for (int64_t i = 0; i < h * rec->rowBytes; ++i) bytes[i] = static_cast<uint8_t>(rng());
    if (s.spec.depth == 32) {
      for (int64_t i = 0; i < w * h * 3; ++i) {
        std::memcpy(At(s.bitmap, i / 3 % w, i / 3 / w) + 4 * (i % 3), &floats[i % std::size(floats)], 4);
      }
    }
    rec->horizontalResolution = 300;
    rec->verticalResolution = 96;
    Object pic = ToPicture(mode, s.bitmap);
    if (s.spec.space == 2) {
      EXPECT_TRUE(pic.isNil()) << "CMYK has no picture";
      continue;
    }
    ASSERT_FALSE(pic.isNil());
    EXPECT_EQ(pic.get<int64_t>("HorizontalResolution"), 300);
    EXPECT_EQ(pic.get<int64_t>("VerticalResolution"), 96);
    const bool alpha = HasAlpha(s.spec);
    const bool alphaPicture = alpha && mode != Mode::DesktopMask;
    EXPECT_EQ(pic.get<bool>("HasAlphaChannel"), alphaPicture);
    Object mask = pic.call<Object>(kGetMask, false);
    EXPECT_EQ(mask.isNil(), !(alpha && mode == Mode::DesktopMask));

    std::vector<RGBA8> model;
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        RGBA8 p = ModelPixel(s.spec, At(s.bitmap, x, y));
        model.push_back(p);
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        if (mode == Mode::Console) {
          int v = gdImageGetTrueColorPixel(PictureImage(pic), ix, iy);
          EXPECT_EQ(gdTrueColorGetRed(v), p.r);
          EXPECT_EQ(gdTrueColorGetGreen(v), p.g);
          EXPECT_EQ(gdTrueColorGetBlue(v), p.b);
          EXPECT_EQ(gdTrueColorGetAlpha(v), alpha ? Alpha7(p.a) : 0);
          continue;
        }
        uint32_t v = CairoPixel(PictureSurface(pic), ix, iy);
        if (!alphaPicture) {
          EXPECT_EQ(v & 0xFFFFFF, uint32_t(p.r) << 16 | p.g << 8 | p.b);
          if (alpha) {
            EXPECT_EQ(CairoPixel(PictureSurface(mask), ix, iy) & 0xFFFFFF, (255u - p.a) * 0x010101u);
          }
          continue;
        }
        EXPECT_EQ(
            v, uint32_t(p.a) << 24 | Premultiply(p.r, p.a) << 16 | Premultiply(p.g, p.a) << 8 | Premultiply(p.b, p.a));
        // cairo premultiplies the same colour to within one step.
        cairo_surface_t* one = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(one);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, p.r / 255.0, p.g / 255.0, p.b / 255.0, p.a / 255.0);
        cairo_paint(cr);
        cairo_destroy(cr);
        uint32_t c = CairoPixel(one, 0, 0);
        cairo_surface_destroy(one);
        for (int shift : {0, 8, 16, 24}) EXPECT_NEAR(int(v >> shift & 0xFF), int(c >> shift & 0xFF), 1) << shift;
      }
    }

    Object back = FromPicture(mode, pic);
    ASSERT_FALSE(back.isNil());
    EXPECT_EQ(back.get<int64_t>("ImageFormat"), alpha ? kFormat_RGBA : kFormat_RGB);
    EXPECT_EQ(back.get<int64_t>("RowBytes"), w * (alpha ? 4 : 3));
    EXPECT_EQ(back.get<int64_t>("HorizontalResolution"), 300);
    EXPECT_EQ(back.get<int64_t>("VerticalResolution"), 96);
    for (int64_t i = 0; i < w * h; ++i) {
      RGBA8 p = model[static_cast<size_t>(i)], expected = p;
      if (alpha && mode == Mode::DesktopAlpha) {
        expected = {Unpremultiply(Premultiply(p.r, p.a), p.a), Unpremultiply(Premultiply(p.g, p.a), p.a),
                    Unpremultiply(Premultiply(p.b, p.a), p.a), p.a};
      } else if (alpha && mode == Mode::Console) {
        expected.a = Alpha8(Alpha7(p.a));
      }
      EXPECT_EQ(BitmapRGBA(back, i % w, i / w), expected) << "pixel " << i % w << "," << i / w << " of " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTripTest, ::testing::Values(Mode::DesktopMask, Mode::DesktopAlpha, Mode::Console),
                         [](const auto& info) { return ModeName(info.param); });

// The examples of the converters' definitions, one row each.
TEST_F(ConverterTest, DefinedExamples) {
  struct Case {
    Mode mode;
    int64_t format;
    std::vector<uint8_t> pixel;
    uint32_t picture;  // cairo pixel (RGB bits only without alpha) or libgd pixel
    int mask;          // cairo mask red, or -1 for none
  } cases[] = {
      {Mode::DesktopAlpha, kFormat_RGBA, {200, 100, 50, 128}, 0x80643219, -1},  // bytes 25, 50, 100, 128
      {Mode::DesktopMask, kFormat_RGBA, {200, 100, 50, 128}, 0xC86432, 127},
      {Mode::DesktopAlpha, kFormat_ggAA, {0x34, 0x12, 0x80, 0x80}, 0x80090909, -1},  // alpha 32896 / 257 = 128
      {Mode::Console, kFormat_RGBA, {10, 20, 30, 255}, 0x000A141E, -1},              // bytes 30, 20, 10, 0
      {Mode::Console, kFormat_RGBA, {10, 20, 30, 0}, 0x7F0A141E, -1},
      {Mode::Console, kFormat_gA, {90, 128}, 0x3F5A5A5A, -1},  // 90, 90, 90, 63
      {Mode::Console, kFormat_RRGGBB, {0xFF, 0xFF, 0, 0, 0, 0}, 0x00FF0000, -1},
      {Mode::Console, kFormat_RGBf, {0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0}, 0x00800000, -1},  // 0.5 -> 128
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModeName(c.mode) + " format " + std::to_string(c.format));
    Use(c.mode);
    Object bm = WithBytes(c.format, 1, 1, std::string(c.pixel.begin(), c.pixel.end()));
    Object pic = ToPicture(c.mode, bm);
    ASSERT_FALSE(pic.isNil());
    if (c.mode == Mode::Console) {
      EXPECT_EQ(static_cast<uint32_t>(gdImageGetTrueColorPixel(PictureImage(pic), 0, 0)), c.picture);
      continue;
    }
    uint32_t v = CairoPixel(PictureSurface(pic), 0, 0);
    EXPECT_EQ(c.mask < 0 ? v : v & 0xFFFFFF, c.picture);
    if (c.mask >= 0) {
      EXPECT_EQ(CairoPixel(PictureSurface(pic.call<Object>(kGetMask, false)), 0, 0) & 0xFF0000, uint32_t(c.mask) << 16);
    }
  }
}

// Pictures whose pixels cairo and libgd wrote: alpha pictures, masked
// pictures and plain ones.
TEST_F(ConverterTest, DesktopPicturesDrawnByCairo) {
  Object alpha = MakeAlphaPicture(*host, 2, 1);
  SetCairoPixel(PictureSurface(alpha), 0, 0, 0x7F323232);  // (50, 50, 50) premultiplied at alpha 127
  SetCairoPixel(PictureSurface(alpha), 1, 0, 0x00000000);
  Object bm = FromPicture(Mode::DesktopAlpha, alpha);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(BitmapRGBA(bm, 0, 0), (RGBA8{100, 100, 100, 127}));
  EXPECT_EQ(BitmapRGBA(bm, 1, 0), (RGBA8{0, 0, 0, 0}));

  Object plain = MakePicture(*host, 3, 2, 32);
  cairo_t* cr = cairo_create(PictureSurface(plain));
  cairo_set_source_rgb(cr, 0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0);
  cairo_rectangle(cr, 1, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  bm = FromPicture(Mode::DesktopMask, plain);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(bm.get<int64_t>("ImageFormat"), kFormat_RGB);
  EXPECT_EQ(Bytes(bm), FromHex("ffffff123456123456ffffff123456123456"));

  Object mask = plain.call<Object>(kGetMask, true);
  SetCairoPixel(PictureSurface(mask), 0, 0, 0xFFFFFFFF);  // white: transparent
  SetCairoPixel(PictureSurface(mask), 1, 0, 0xFF404040);
  bm = FromPicture(Mode::DesktopMask, plain);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(bm.get<int64_t>("ImageFormat"), kFormat_RGBA);
  EXPECT_EQ(BitmapRGBA(bm, 0, 0), (RGBA8{255, 255, 255, 0}));
  EXPECT_EQ(BitmapRGBA(bm, 1, 0), (RGBA8{0x12, 0x34, 0x56, 0xBF}));
  EXPECT_EQ(BitmapRGBA(bm, 2, 1), (RGBA8{0x12, 0x34, 0x56, 255}));
}

TEST_F(ConverterTest, ConsolePicturesDrawnByLibgd) {
  Use(Mode::Console);
  Object alpha = MakeAlphaPicture(*host, 6, 1);
  gdImagePtr im = PictureImage(alpha);
  const int a7[] = {0, 63, 126, 127, 64};
  for (int x = 0; x < 5; ++x) gdImageSetPixel(im, x, 0, gdTrueColorAlpha(10 * x, 20, 30, a7[x]));
  im->tpixels[0][5] = static_cast<int>(0xFE0A0B0Cu);  // bit 7 of the alpha byte is not alpha: 126
  Object bm = FromPicture(Mode::Console, alpha);
  ASSERT_FALSE(bm.isNil());
  const uint8_t alphas[] = {255, 129, 3, 0, 127, 3};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(BitmapRGBA(bm, x, 0).a, alphas[x]) << x;
  EXPECT_EQ(BitmapRGBA(bm, 4, 0), (RGBA8{40, 20, 30, 127}));
  EXPECT_EQ(BitmapRGBA(bm, 5, 0), (RGBA8{0x0A, 0x0B, 0x0C, 3}));

  Object plain = MakePicture(*host, 3, 1, 32);
  gdImageSetPixel(PictureImage(plain), 1, 0, 0x123456);
  bm = FromPicture(Mode::Console, plain);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(Bytes(bm), FromHex("ffffff123456ffffff"));
  Object mask = plain.call<Object>(kGetMask, true);
  gdImageSetPixel(PictureImage(mask), 0, 0, 0xFFFFFF);
  gdImageSetPixel(PictureImage(mask), 2, 0, 0x404040);
  bm = FromPicture(Mode::Console, plain);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(Bytes(bm), FromHex("ffffff00123456ffffffffbf"));
}

// libgd's own PNG reader turns 8-bit alpha into its 7 bits as the console
// converter does: an RGBA PNG that cairo writes of black pixels (exact when
// unpremultiplied) is read by libgd and compared with ToPicture of the same
// alphas.
TEST_F(ConverterTest, ConsoleAlphaMatchesLibgdsPngReader) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 1);
  for (int a = 0; a < 256; ++a) SetCairoPixel(s, a, 0, uint32_t(a) << 24);
  std::string png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  gdImagePtr read = gdImageCreateFromPngPtr(static_cast<int>(png.size()), png.data());
  ASSERT_NE(read, nullptr);

  Use(Mode::Console);
  std::string bytes;
  for (int a = 0; a < 256; ++a) bytes += {'\0', static_cast<char>(a)};
  Object pic = ToPicture(Mode::Console, WithBytes(kFormat_gA, 256, 1, bytes));
  ASSERT_FALSE(pic.isNil());
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(gdImageGetTrueColorPixel(PictureImage(pic), a, 0), gdImageGetTrueColorPixel(read, a, 0)) << a;
  }
  gdImageDestroy(read);
}

// A 16-bit desktop picture is redrawn into a 24-bit one first; its colours
// are cairo's own conversion, and its mask is the original picture's.
TEST_F(ConverterTest, DepthSixteenPicturesAreRedrawnKeepingTheirMask) {
  Object pic = MakePicture(*host, 4, 2, 16);
  cairo_t* cr = cairo_create(PictureSurface(pic));
  cairo_set_source_rgb(cr, 0.9, 0.35, 0.05);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_t* expected = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
  cr = cairo_create(expected);
  cairo_set_source_surface(cr, PictureSurface(pic), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);

  Object bm = FromPicture(Mode::DesktopMask, pic);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(bm.get<int64_t>("ImageFormat"), kFormat_RGB);
  for (int i = 0; i < 8; ++i) {
    uint32_t c = CairoPixel(expected, i % 4, i / 4);
    EXPECT_EQ(BitmapRGBA(bm, i % 4, i / 4), (RGBA8{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255})) << i;
  }

  // The colours under a transparent or half-transparent mask are the
  // picture's own, not drawn through the mask onto the copy's white.
  Object mask = pic.call<Object>(kGetMask, true);
  SetCairoPixel(PictureSurface(mask), 1, 1, 0xFFFFFFFF);
  SetCairoPixel(PictureSurface(mask), 0, 1, 0xFF808080);
  bm = FromPicture(Mode::DesktopMask, pic);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(bm.get<int64_t>("ImageFormat"), kFormat_RGBA);
  const uint32_t c = CairoPixel(expected, 0, 0);
  const RGBA8 colour{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
  EXPECT_EQ(BitmapRGBA(bm, 0, 0), colour);
  EXPECT_EQ(BitmapRGBA(bm, 1, 1), (RGBA8{colour.r, colour.g, colour.b, 0}));
  EXPECT_EQ(BitmapRGBA(bm, 0, 1), (RGBA8{colour.r, colour.g, colour.b, 0x7F}));
  EXPECT_EQ(pic.call<Object>(kGetMask, false).get(), mask.get()) << "the picture keeps its mask";
  cairo_surface_destroy(expected);
}

// The redraw uses the Double DrawPicture from host 2018.02 and the older
// entry before; without the one it needs there is no bitmap.
class ConverterOnHostTest : public ConverterTest, public ::testing::WithParamInterface<double> {
 protected:
  double HostVersion() const override { return GetParam(); }
};

TEST_P(ConverterOnHostTest, RedrawThroughWhatTheHostVersionOffers) {
  const bool method = GetParam() >= 2018.02;
  Object pic = MakePicture(*host, 2, 2, 16);
  ASSERT_FALSE(FromPicture(Mode::DesktopMask, pic).isNil());
  EXPECT_EQ(host->objectMethodLookups(kDrawPicture) > 0, method);
  host->hideEntry(kGraphicsDrawPictureEntry);
  EXPECT_EQ(FromPicture(Mode::DesktopMask, pic).isNil(), !method);
  ASSERT_FALSE(FromPicture(Mode::DesktopMask, MakePicture(*host, 2, 2, 32)).isNil()) << "no redraw needed";
}

INSTANTIATE_TEST_SUITE_P(Versions, ConverterOnHostTest, ::testing::Values(2018.01, 2018.02, 2025.03));

// What the converters refuse, each case with nil and nothing left behind.
TEST_F(ConverterTest, RefusedPicturesGiveNil) {
  auto recording = [&] {
    cairo_surface_t* s = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    Object p = vthost::AdoptPicture(*host, s, false);
    cairo_surface_destroy(s);
    return p;
  };
  auto surface = [&](cairo_format_t format, bool hasAlpha) {
    cairo_surface_t* s = cairo_image_surface_create(format, 2, 2);
    Object p = vthost::AdoptPicture(*host, s, hasAlpha);
    cairo_surface_destroy(s);
    return p;
  };
  auto masked = [&](AppKind kind, int maskWidth) {
    host->setAppKind(kind);
    Object p = MakePicture(*host, 3, 2, 32);
    p.call(kSetMask, MakePicture(*host, maskWidth, 2, 32));
    return p;
  };
  auto console = [&](int64_t depth) {
    host->setAppKind(AppKind::Console);
    return depth ? MakePicture(*host, 2, 2, depth) : MakeAlphaPicture(*host, 2, 2);
  };
  auto several = [&] {
    Object p = MakePicture(*host, 2, 2, 32);
    vthost::SetPictureImageCount(p, 2);
    return p;
  };
  struct Case {
    const char* what;
    Mode mode;
    std::function<Object()> picture;
  } cases[] = {
      {"nil", Mode::DesktopMask, [] { return Object(); }},
      {"nil", Mode::Console, [] { return Object(); }},
      {"a console picture", Mode::DesktopMask, [&] { return console(32); }},
      {"a console alpha picture", Mode::DesktopMask, [&] { return console(0); }},
      {"a desktop picture", Mode::Console, [&] { return MakePicture(*host, 2, 2, 32); }},
      {"a palette image", Mode::Console, [&] { return console(8); }},
      {"an RGB30 surface", Mode::DesktopMask, [&] { return surface(CAIRO_FORMAT_RGB30, false); }},
      {"alpha on an RGB24 surface", Mode::DesktopMask, [&] { return surface(CAIRO_FORMAT_RGB24, true); }},
      {"a narrower mask", Mode::DesktopMask, [&] { return masked(AppKind::Desktop, 2); }},
      {"a wider mask", Mode::DesktopMask, [&] { return masked(AppKind::Desktop, 4); }},
      {"a narrower mask", Mode::Console, [&] { return masked(AppKind::Console, 2); }},
      {"a console mask", Mode::Console,
       [&] {
         Object p = console(32);
         p.call(kSetMask, console(8));
         return p;
       }},
      {"several images", Mode::DesktopMask, several},
      {"several images", Mode::Console,
       [&] {
         host->setAppKind(AppKind::Console);
         return several();
       }},
      {"no image", Mode::DesktopMask, [&] { return MakePicture(*host, 0, 2, 32); }},
      {"a recording surface (no pixels, no size)", Mode::DesktopMask, recording},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModeName(c.mode) + ": " + c.what);
    host->setAppKind(AppKind::Desktop);
    EXPECT_TRUE(FromPicture(c.mode, c.picture()).isNil());
    EXPECT_EQ(host->pictureLocks(), 0);
  }
}

TEST_F(ConverterTest, RefusedBitmapsGiveNil) {
  auto shrunk = [&] {
    Object bm = New(kFormat_RGB, 4, 4);
    Block(bm).set<int64_t>("Size", 10);
    return bm;
  };
  struct Case {
    const char* what;
    std::function<Object()> bitmap;
  } cases[] = {
      {"nil", [] { return Object(); }},
      {"CMYKA", [&] { return New(kFormat_CMYKA, 2, 2); }},
      {"CCMMYYKK", [&] { return New(kFormat_CCMMYYKK, 2, 2); }},
      {"an invalid bitmap", [&] { return New(kFormat_RGB, 10, 2, 20); }},
      {"a shrunk block", shrunk},
      {"wider than a picture can be", [&] { return New(kFormat_g, 40000, 1); }},
  };
  for (Mode mode : {Mode::DesktopMask, Mode::DesktopAlpha, Mode::Console}) {
    Use(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(ModeName(mode) + ": " + c.what);
      EXPECT_TRUE(ToPicture(mode, c.bitmap()).isNil());
    }
  }
  // Each converter refuses the other kind's pictures, and releases them.
  host->setAppKind(AppKind::Console);
  EXPECT_TRUE(ToPicture(Mode::DesktopAlpha, New(kFormat_RGBA, 2, 2)).isNil());
  EXPECT_TRUE(ToPicture(Mode::DesktopMask, New(kFormat_RGBA, 2, 2)).isNil());
  host->setAppKind(AppKind::Desktop);
  EXPECT_TRUE(ToPicture(Mode::Console, New(kFormat_RGB, 2, 2)).isNil());
}

// A host whose Picture lacks a property: resolutions fall back to 72, a
// picture without "HasAlphaChannel" is read as one without alpha.
TEST_F(ConverterTest, UnreadablePropertiesFallBack) {
  Object alpha = MakeAlphaPicture(*host, 1, 1);
  SetCairoPixel(PictureSurface(alpha), 0, 0, 0x80402010);
  alpha.set<int64_t>("HorizontalResolution", 200);
  host->hideProperty("Picture", "HorizontalResolution");
  host->hideProperty("Picture", "VerticalResolution");
  Object bm = FromPicture(Mode::DesktopAlpha, alpha);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(bm.get<int64_t>("HorizontalResolution"), 72);
  EXPECT_EQ(bm.get<int64_t>("VerticalResolution"), 72);
  EXPECT_EQ(BitmapRGBA(bm, 0, 0).a, 0x80);
  host->hideProperty("Picture", "HasAlphaChannel");
  host->hideProperty("Picture", "ImageCount");
  bm = FromPicture(Mode::DesktopAlpha, alpha);
  ASSERT_FALSE(bm.isNil());
  EXPECT_EQ(bm.get<int64_t>("ImageFormat"), kFormat_RGB);
  EXPECT_EQ(Bytes(bm), FromHex("402010"));
}

// Without the class RawBitmap there is nothing to make: both converters
// give nil, ask the host for no instance of a null class (the fixture checks
// the host's problems) and leave nothing locked or alive. A program cannot
// name FromPicture's result type then, so the shared method is called
// through its record.
TEST_F(HostTest, ConvertersWithoutRawBitmapGiveNil) {
  Load({"VTRawBitmapConverter", "VTRBConverterCons"});
  for (AppKind kind : {AppKind::Desktop, AppKind::Console}) {
    host->setAppKind(kind);
    Object pic = MakePicture(*host, 2, 2, kind == AppKind::Desktop ? 16 : 32);
    pic.call<Object>(kGetMask, true);
    const vthost::ClassInfo* converter =
        host->findClass(kind == AppKind::Desktop ? kDesktopConverter : kConsoleConverter);
    ASSERT_EQ(converter->sharedMethods[1].text, kFromPicture);
    auto fromPicture = reinterpret_cast<REALobject (*)(REALobject)>(converter->sharedMethods[1].fn);
    EXPECT_EQ(fromPicture(pic.get()), nullptr);
    EXPECT_EQ(host->pictureLocks(), 0);
  }
}

// A bitmap with alpha drawn on white through the host, both as an alpha
// picture and as a masked one, written to PNG by cairo and read back by
// libgd's PNG reader. Drawing the alpha picture also shows that the
// converter told cairo the new surface was written (a new ARGB32 surface
// counts as clear and draws nothing until marked dirty).
TEST_F(ConverterTest, RenderedPictureWrittenToPng) {
  const int w = 16, h = 4;
  std::string bytes;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) bytes += {char(x * 16), char(y * 60), char(200 - x * 8), char(x * 17)};
  }
  Object bm = WithBytes(kFormat_RGBA, w, h, bytes);
  for (Mode mode : {Mode::DesktopAlpha, Mode::DesktopMask}) {
    SCOPED_TRACE(ModeName(mode));
    Object pic = ToPicture(mode, bm);
    ASSERT_FALSE(pic.isNil());
    Object canvas = MakePicture(*host, w, h, 32);
    canvas.get<Object>("Graphics")
        .call(kDrawPicture, pic, 0.0, 0.0, double(w), double(h), 0.0, 0.0, double(w), double(h));
    char path[] = "/tmp/vt-render-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(cairo_surface_write_to_png(PictureSurface(canvas), path), CAIRO_STATUS_SUCCESS);
    FILE* f = std::fopen(path, "rb");
    gdImagePtr png = gdImageCreateFromPng(f);
    std::fclose(f);
    std::remove(path);
    ASSERT_NE(png, nullptr);
    for (int i = 0; i < w * h; ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 4 * i;
      int a = p[3], expected[3];
      for (int k = 0; k < 3; ++k) {
        // Over white: the premultiplied colour plus 255 - a; through a mask,
        // the colour scaled by a / 255 (rounded) plus 255 - a.
        int c = mode == Mode::DesktopAlpha ? Premultiply(p[k], p[3]) : (p[k] * a + 127) / 255;
        expected[k] = c + 255 - a;
      }
      int v = gdImageGetTrueColorPixel(png, i % w, i / w);
      EXPECT_EQ(gdTrueColorGetRed(v), expected[0]) << i;
      EXPECT_EQ(gdTrueColorGetGreen(v), expected[1]) << i;
      EXPECT_EQ(gdTrueColorGetBlue(v), expected[2]) << i;
    }
    gdImageDestroy(png);
  }
}

}  // namespace
}  // namespace vttest
