// RawBitmapMask's constructors with random rectangles, fades, polygons
// (whole, damaged or of another class) and bitmap channels, with Inverted
// toggled, then the values read as a consumer reads them, at random points
// and around the edges. Every in-row value must equal the value at the same
// point, inverted tables must mirror the plain ones, and a rectangle must
// give what its definition says.
#include <cmath>
#include <cstring>

#include "FuzzHost.h"
#include "RawBitmapMaskData.h"

namespace {

// The first input byte picks one of four ways to make a mask: rectangle, fade, polygon or bitmap.
// Each case leaves the mask in `mask`, a spot worth probing in edgeX and edgeY, and, where the
// result is known beforehand, a filled-in Rect. The common part then runs Check around that spot,
// around the origin and at points from the remaining input, and finally flips Inverted and
// compares once more.
constexpr int64_t kFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 30};
constexpr const char* kFormatConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
    "RawBitmap.RawBitmapFormat)";

[[noreturn]] void Fail(const char* what, int32_t x, int32_t y, int a, int b) {
  std::fprintf(stderr, "%s at (%d, %d): %d and %d\n", what, x, y, a, b);
  std::abort();
}

// The expected result, checked only when `is` is set. Edges are inclusive, so the default right
// and bottom of -1 describe an empty rectangle; 64 bits hold the far edge of any 32-bit position
// and size.
struct Rect {
  bool is = false;
  int64_t left = 0, top = 0, right = -1, bottom = -1;
  int tone = 0;
};

void Check(const RawBitmapMaskData* m, const Rect& rect, int32_t x, int32_t y) {
  const MaskValueOps* ops = m->valueOps;
  const int v8 = ops->Value8(m, x, y), v16 = ops->Value16(m, x, y);
  const int r8 = ops->Value8InRow(m, ops->Row8(m, y), x), r16 = ops->Value16InRow(m, ops->Row16(m, y), x);
  if (v8 != r8) Fail("8-bit value and in-row value differ", x, y, v8, r8);
  if (v16 != r16) Fail("16-bit value and in-row value differ", x, y, v16, r16);
  if (rect.is) {
    const bool inside = rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
    // Outside, the tone is mirrored: tone 200 gives 200 inside and 55 outside, and an inverted
    // mask swaps the two.
    int want = inside ? rect.tone : 255 - rect.tone;
    if (m->inverted) want = 255 - want;
    if (v8 != want) Fail("rectangle value", x, y, v8, want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTRawBitmap", POLYGONF_PROBE_PATH});
  static REALclassDefinition* const maskDef = host.findClass("RawBitmapMask")->def;
  vtfuzz::Input in(data, size);
  const uint64_t kind = in.take(1), options = in.take(1);
  const bool withTone = options & 1;
  // Taken even when no tone is used, so that the bytes after it keep their meaning whatever the
  // options say.
  const uint8_t tone = static_cast<uint8_t>(in.take(1));
  int32_t edgeX = 0, edgeY = 0;  // a spot whose surroundings are worth a look
  Rect rect;
  {
    vthost::Object mask, held;
    switch (kind % 4) {
      case 0: {
        const auto x = static_cast<uint32_t>(in.take(4)), y = static_cast<uint32_t>(in.take(4));
        const auto w = static_cast<uint32_t>(in.take(4)), h = static_cast<uint32_t>(in.take(4));
        mask = withTone
                   ? host.create("RawBitmapMask",
                                 "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32, "
                                 "maskTone as UInt8)",
                                 x, y, w, h, tone)
                   : host.create("RawBitmapMask",
                                 "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32)", x, y, w, h);
        // x 10 with w 5 gives right 14, and a width of 0 puts right before left, so nothing is
        // inside. Widening before the addition keeps a rectangle that passes the 32-bit limit from
        // wrapping here. Without a tone argument, 0 is expected inside and 255 outside.
        rect = Rect{true, x, y, int64_t{x} + w - 1, int64_t{y} + h - 1, withTone ? tone : 0};
        edgeX = static_cast<int32_t>(x + w);
        edgeY = static_cast<int32_t>(y + h);
        break;
      }
      case 1: {
        const auto start = static_cast<uint32_t>(in.take(4)), length = static_cast<uint32_t>(in.take(4));
        mask = host.callShared<vthost::Object>(
            "RawBitmapMask",
            options & 2 ? "CreateHorizontalFadingMask(start as UInt32, width as UInt32) as RawBitmapMask"
                        : "CreateVerticalFadingMask(start as UInt32, height as UInt32) as RawBitmapMask",
            start, length);
        // A nil mask is accepted only for a fade of length zero, and then there is nothing to
        // check.
        if (mask.isNil()) {
          if (length != 0) std::abort();
          break;
        }
        edgeX = edgeY = static_cast<int32_t>(start + length);
        break;
      }
      case 2: {
        // Up to 15 points of any float bits; now and then a damaged
        // PolygonF or an object of another class.
        std::string points;
        for (uint64_t n = in.take(1) % 16; n > 0; --n) {
          // Eight bytes make one point; once the input runs out, take supplies zeros, so the point
          // count still holds.
          uint64_t v = in.take(8);
          points.append(reinterpret_cast<const char*>(&v), 8);
        }
        const uint64_t variant = (options >> 2) % 5;
        if (variant == 4) {
          held = host.memoryBlock(int64_t{48});
        } else {
          held = host.create("PolygonF", "Constructor(points as String)", host.str(points));
          held.set<int64_t>("Variant", variant == 3 ? 0 : static_cast<int64_t>(variant));
        }
        mask = withTone ? host.create("RawBitmapMask", "Constructor(polygonProvider as Object, maskTone as UInt8)",
                                      held, tone)
                        : host.create("RawBitmapMask", "Constructor(polygonProvider as Object)", held);
        // Variants 1 and 2 and the foreign object must act as an empty rectangle, giving the
        // outside value everywhere: 55 for tone 200, or 255 without a tone. For variants 0 and 3
        // the shape depends on the points, so no value is predicted.
        if (variant != 0 && variant != 3) rect = Rect{true, 0, 0, -1, -1, withTone ? tone : 0};
        break;
      }
      default: {
        const int64_t format = kFormats[in.take(1) % std::size(kFormats)];
        const int64_t width = static_cast<int64_t>(in.take(1) % 9), height = static_cast<int64_t>(in.take(1) % 9);
        const uint64_t channel = in.take(1);
        held = host.newInstance("RawBitmap");
        held.call(kFormatConstructor, vthost::Object(), width, height, int64_t{0}, format);
        if (vthost::Object block = held.get<vthost::Object>("MemoryBlock"); !block.isNil()) {
          const size_t n = host.memoryBlockBytes(block).size();
          auto* pixels = static_cast<uint8_t*>(block.call<void*>("Operator_Convert() As Ptr"));
          for (size_t i = 0; i < n && in.left() > 0; ++i) pixels[i] = static_cast<uint8_t>(in.take(1));
          // Halves the block after the bitmap was built on it but before the mask is, so the mask
          // meets a bitmap with less memory than its size calls for.
          if (options & 0x80) block.set<int64_t>("Size", static_cast<int64_t>(n / 2));
        }
        if (options & 2) {
          mask = host.create("RawBitmapMask",
                             "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)", held,
                             (options & 4) != 0, static_cast<uint8_t>(channel % 7));
        } else {
          mask = host.create("RawBitmapMask", "Constructor(bitMap as RawBitmap)", held);
        }
        edgeX = static_cast<int32_t>(width);
        edgeY = static_cast<int32_t>(height);
      }
    }
    if (!mask.isNil()) {
      if (options & 0x40) mask.set<bool>("Inverted", !mask.get<bool>("Inverted"));
      // Points into the mask object's own data, so it is valid only while `mask` lives, and it
      // shows later changes to Inverted.
      const auto* m = host.classData<RawBitmapMaskData>(mask, maskDef);
      for (int32_t dy = -2; dy <= 2; ++dy) {
        for (int32_t dx = -2; dx <= 2; ++dx) {
          // Added as unsigned because the spot may lie at the end of the int32_t range, where
          // signed addition would overflow; 2147483647 plus 1 becomes -2147483648.
          Check(m, rect, static_cast<int32_t>(static_cast<uint32_t>(edgeX) + static_cast<uint32_t>(dx)),
                static_cast<int32_t>(static_cast<uint32_t>(edgeY) + static_cast<uint32_t>(dy)));
          Check(m, rect, dx, dy);
        }
      }
      // Only whole points are used, since take would fill a short one with zeros.
      while (in.left() >= 8) {
        Check(m, rect, static_cast<int32_t>(in.take(4)), static_cast<int32_t>(in.take(4)));
      }
      // The inverted table mirrors the plain one.
      const int plain = m->valueOps->Value16(m, edgeX, edgeY);
      mask.set<bool>("Inverted", !mask.get<bool>("Inverted"));
      // valueOps is read through m again rather than kept from before the switch. Whichever state
      // came first, the two values must add up to 65535, as 4660 and 60875 do.
      const int inverted = m->valueOps->Value16(m, edgeX, edgeY);
      if (plain + inverted != 65535) Fail("inverted value", edgeX, edgeY, plain, inverted);
    }
  }
  vtfuzz::CheckClean(host);
  return 0;
}
