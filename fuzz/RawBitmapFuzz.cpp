// RawBitmap's constructors over arbitrary MemoryBlocks, sizes, row lengths
// and formats, then Convert to a random format, DrawBitmap of the result
// back onto the source, and Clone, on whatever the constructor made.
#include "FuzzHost.h"

namespace {

constexpr const char* kFormatConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
    "RawBitmap.RawBitmapFormat)";

// Formats, with some values that are none of them.
constexpr int64_t kFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 30, 17, -1};

int64_t Format(uint64_t pick) { return kFormats[pick % std::size(kFormats)]; }

// Small sizes mostly; now and then, over a block of the input's bytes, a
// value far out of range (a new block of such a size is not asked for: the
// run's memory limit would stop it).
int64_t Size(uint64_t v, bool huge) {
  if (huge && (v & 0xC0) == 0xC0) return static_cast<int64_t>(v << 40) - 3;
  return static_cast<int64_t>(v & 0x3F) - 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTRawBitmap"});
  vtfuzz::Input in(data, size);
  const uint64_t w = in.take(1), h = in.take(1);
  const int64_t rowSlack = static_cast<int64_t>(in.take(1)) - 16;
  const int64_t format = Format(in.take(1)), target = Format(in.take(1));
  const uint64_t options = in.take(1);
  const bool ownBlock = (options & 2) != 0;
  const int64_t width = Size(w, !ownBlock), height = Size(h, !ownBlock);
  const int64_t x = static_cast<int64_t>(in.take(1) % 16) - 8, y = static_cast<int64_t>(in.take(1) % 16) - 8;
  {
    vthost::Object block = host.memoryBlock(in.rest());
    vthost::Object bm = host.newInstance("RawBitmap");
    int64_t rowBytes = options & 1 ? 0 : width * 4 + rowSlack;
    bm.call(kFormatConstructor, ownBlock ? vthost::Object() : block, width, height, rowBytes, format);
    vthost::Object out = bm.call<vthost::Object>("Convert(imageFormat as RawBitmapFormat) as RawBitmap", target);
    if (!out.isNil()) {
      bm.call("DrawBitmap(source as RawBitmap, x as Integer, y as Integer)", out, x, y);
      out.call("DrawBitmap(source as RawBitmap, x as Integer, y as Integer)", bm, y, x);
    }
    vthost::Object clone =
        bm.call<vthost::Object>("Clone(addAlphaChannel as Boolean) as RawBitmap", (options & 4) != 0);
    bm.call("DrawLineAntialiased(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)", x, y,
            width, height, static_cast<uint32_t>(options * 0x01010101u));
    if (options & 8) block.set<int64_t>("Size", int64_t{1});  // the program shrinks the block under the bitmap
    bm.call("FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)", y, x, width,
            height, uint32_t{0x80FF00FF});
    if (!clone.isNil()) clone.call("DrawBitmap(source as RawBitmap, x as Integer, y as Integer)", bm, x, y);
  }
  vtfuzz::CheckClean(host);
  return 0;
}
