// Both picture converters over pictures and bitmaps made from the input:
// FromPicture of desktop pictures of any cairo format (with or without
// alpha, with masks of any size and kind) and of console pictures
// (true-colour or palette, any alpha byte), then ToPicture of a bitmap of
// any format, size and row length and FromPicture of what it gave.
#include "FuzzHost.h"
#include "Pictures.h"

namespace {

using vthost::AppKind;
using vthost::Host;
using vthost::Object;

// The leading input bytes choose the options and sizes, and the rest serves as pixels for the
// picture, its mask and the bitmap's block alike. Bit 0 of the options selects the console or
// desktop converter together with the matching kind of picture. Converted results are not compared
// with each other: the target checks that no picture stays locked and that the host's accounting
// balances once the handles are gone.
constexpr const char* kFormatConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
    "RawBitmap.RawBitmapFormat)";
constexpr const char* kFromPicture = "FromPicture(image as Picture) as RawBitmap";
constexpr int64_t kFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 30, 17};
constexpr cairo_format_t kCairoFormats[] = {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24, CAIRO_FORMAT_RGB16_565,
                                            CAIRO_FORMAT_A8,     CAIRO_FORMAT_A1,    CAIRO_FORMAT_RGB30};

// Fills `bytes` from the input, again and again.
void Fill(uint8_t* bytes, size_t n, const std::string& from) {
  // The emptiness test also guards the modulo against a zero divisor; with no input the bytes stay
  // as they were. From three bytes, bytes[4] gets from[1].
  for (size_t i = 0; i < n && !from.empty(); ++i) bytes[i] = static_cast<uint8_t>(from[i % from.size()]);
}

Object DesktopPicture(Host& host, uint64_t pick, int w, int h, const std::string& pixels) {
  cairo_surface_t* s = cairo_image_surface_create(kCairoFormats[pick % std::size(kCairoFormats)], w, h);
  // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, so
  // that it does not work from stale contents.
  cairo_surface_flush(s);
  Fill(cairo_image_surface_get_data(s), static_cast<size_t>(cairo_image_surface_get_stride(s)) * h, pixels);
  cairo_surface_mark_dirty(s);
  Object p = vthost::AdoptPicture(host, s, (pick & 8) != 0);
  cairo_surface_destroy(s);
  return p;
}

Object ConsolePicture(Host& host, uint64_t pick, int w, int h, const std::string& pixels) {
  gdImagePtr im = pick & 1 ? gdImageCreate(w, h) : gdImageCreateTrueColor(w, h);
  if (!im) return Object();
  // Only a true-colour image has tpixels; a palette image keeps the pixels gdImageCreate gave it.
  // Rows are separate allocations, so each is filled on its own, four bytes to a pixel.
  if (im->tpixels) {
    for (int y = 0; y < h; ++y) Fill(reinterpret_cast<uint8_t*>(im->tpixels[y]), 4 * static_cast<size_t>(w), pixels);
  }
  return vthost::AdoptPicture(host, im, (pick & 8) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = vtfuzz::SharedHost({"VTRawBitmap", "VTRawBitmapConverter", "VTRBConverterCons"});
  vtfuzz::Input in(data, size);
  const uint64_t options = in.take(1), picturePick = in.take(1), maskPick = in.take(1);
  const int w = static_cast<int>(in.take(1) % 24) + 1, h = static_cast<int>(in.take(1) % 24) + 1;
  const int64_t format = kFormats[in.take(1) % std::size(kFormats)];
  const int64_t bw = static_cast<int64_t>(in.take(1) % 24) - 1, bh = static_cast<int64_t>(in.take(1) % 24) - 1;
  const int64_t rowSlack = static_cast<int64_t>(in.take(1) % 32) - 8;
  const std::string bytes = in.rest();
  const bool console = options & 1;
  const char* converter = console ? "RawBitmapConverterConsole" : "RawBitmapConverter";
  // The host is shared by all inputs, so the kind has to be set each time, or the previous input's
  // would remain.
  host.setAppKind(console ? AppKind::Console : AppKind::Desktop);
  {
    Object pic =
        console ? ConsolePicture(host, picturePick, w, h, bytes) : DesktopPicture(host, picturePick, w, h, bytes);
    if (options & 2) {
      // A mask of this size or another, of either kind.
      int mw = maskPick & 1 ? w : static_cast<int>(maskPick >> 4) + 1;
      Object mask = maskPick & 2 ? ConsolePicture(host, maskPick >> 2, mw, h, bytes)
                                 : DesktopPicture(host, maskPick >> 2, mw, h, bytes);
      if (!pic.isNil()) pic.call("Mask(assigns newMask as Picture)", mask);
    }
    if (options & 4) vthost::SetPictureImageCount(pic, 2);
    Object fromPicture = host.callShared<Object>(converter, kFromPicture, pic);

    Object block = host.memoryBlock(bytes);
    Object bm = host.newInstance("RawBitmap");
    // The row length can be too short or negative: bw 5 with a slack of -8 gives 12 bytes where
    // four per pixel would need 20.
    bm.call(kFormatConstructor, options & 8 ? Object() : block, bw, bh, options & 16 ? 0 : bw * 4 + rowSlack, format);
    Object toPicture =
        console
            ? host.callShared<Object>(converter, "ToPicture(image as RawBitmap) as Picture", bm)
            : host.callShared<Object>(
                  converter, "ToPicture(image as RawBitmap, favorAlphaChannelOverMask as Boolean = false) as Picture",
                  bm, (options & 32) != 0);
    Object back = host.callShared<Object>(converter, kFromPicture, toPicture);
  }
  if (host.pictureLocks() != 0) {
    std::fprintf(stderr, "picture descriptions left locked\n");
    std::abort();
  }
  vtfuzz::CheckClean(host);
  return 0;
}
