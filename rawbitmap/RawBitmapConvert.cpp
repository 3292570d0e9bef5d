// Convert and Unpremultiply.
//
// Convert reads each source pixel's components in logical order, rescales
// them to the target's component width (the depth step), and builds the
// target's components from them (the model step):
//   colours: copied in the same colour space; RGB to gray as
//            (R + G + B) / 3; gray to RGB as the gray in all three;
//   alpha:   copied between gray and RGB when both have it; the largest
//            value when only the target has it; when only the source has
//            it, every colour is multiplied by it ((a + 1) * c >> 8 or
//            >> 16; c * a for floats).
// CMYK converts only to CMYK. Some pairs have no model step and give nil:
// gray to gray (g to gA, g to gg), RGB with alpha to RGB with alpha (RGBA
// to BGRA or to RRGGBBAA), and CMYK to CMYK with alpha on both sides or on
// neither (CMYK to CCMMYYKK).
#include "HostTable.h"
#include "PixelKernels.h"
#include "RawBitmapInternal.h"

namespace {

enum class Colour : uint8_t { Copy, Average, Replicate };
enum class Alpha : uint8_t { None, Copy, Max, Multiply };

struct ModelStep {
  Colour colour;
  Alpha alpha;
  int sourceColours, targetColours;  // components before alpha
};

int ColourCount(uint8_t space) { return space == kColorSpaceGray ? 1 : space == kColorSpaceCMYK ? 4 : 3; }

// True for the pairs within one colour space that have a model step: RGB
// unless both sides have alpha, CMYK when exactly one side has it, never
// gray to gray.
bool SameSpaceStep(uint8_t space, bool sAlpha, bool tAlpha) {
  switch (space) {
    case kColorSpaceRGB:
      return !(sAlpha && tAlpha);
    case kColorSpaceCMYK:
      return sAlpha != tAlpha;
    default:
      return false;
  }
}

// The model step from a source of `space` with `channels` components to the
// target layout; false for a CMYK mismatch, a pair without a model step or a
// source without a layout.
bool ChooseModelStep(uint8_t space, intptr_t channels, const FormatLayout& t, ModelStep* step) {
  if ((space == kColorSpaceCMYK) != (t.colorSpace == kColorSpaceCMYK)) return false;
  const int sc = ColourCount(space), tc = ColourCount(t.colorSpace);
  if (channels != sc && channels != sc + 1) return false;
  const bool sAlpha = channels == sc + 1, tAlpha = t.channels == tc + 1;
  if (space == t.colorSpace && !SameSpaceStep(space, sAlpha, tAlpha)) return false;
  step->sourceColours = sc;
  step->targetColours = tc;
  step->colour = space == t.colorSpace ? Colour::Copy : space == kColorSpaceRGB ? Colour::Average : Colour::Replicate;
  step->alpha = sAlpha ? (tAlpha ? Alpha::Copy : Alpha::Multiply) : (tAlpha ? Alpha::Max : Alpha::None);
  return true;
}

// One pixel's components at the target's width: integers for 8- and 16-bit
// targets, floats for RGBf.
struct Values {
  uint32_t i[5];
  float f[5];
};

// The depth step of one component.
template <int kFrom, int kTo>
void Rescale(const uint8_t* p, int k, Values& v) {
  if constexpr (kFrom == 8) {
    unsigned c = *p;
    if constexpr (kTo == 8) v.i[k] = c;
    if constexpr (kTo == 16) v.i[k] = c * 257;
    if constexpr (kTo == 32) v.f[k] = static_cast<float>(c) / 255.0f;
  } else if constexpr (kFrom == 16) {
    unsigned c = Load16(p);
    if constexpr (kTo == 8) v.i[k] = Trunc8(static_cast<double>(c) / 257.0);
    if constexpr (kTo == 16) v.i[k] = c;
    if constexpr (kTo == 32) v.f[k] = static_cast<float>(c) / 65535.0f;
  } else {
    float c = LoadFloat(p);
    if constexpr (kTo == 8) v.i[k] = Trunc8(static_cast<double>(c) * 255.0);
    if constexpr (kTo == 16) v.i[k] = Trunc16(static_cast<double>(c) * 65535.0);
    if constexpr (kTo == 32) v.f[k] = c;
  }
}

struct Job {
  const RawBitmapData* S;
  RawBitmapData* T;
  ModelStep step;
};

template <int kFrom, int kTo>
void ConvertRow(const Job& j, const uint8_t* s, uint8_t* t, intptr_t n) {
  const RawBitmapData *S = j.S, *T = j.T;
  const ModelStep& m = j.step;
  const int sChannels = static_cast<int>(S->channels);
  const size_t spb = static_cast<size_t>(S->pixelBytes), tpb = static_cast<size_t>(T->pixelBytes);
  const uint8_t* so = S->componentOffsets;
  const uint8_t* to = T->componentOffsets;
  constexpr uint32_t kMax = kTo == 8 ? 255 : 65535;
  constexpr int kShift = kTo == 8 ? 8 : 16;
  for (intptr_t x = 0; x < n; ++x, s += spb, t += tpb) {
    Values in;
    for (int k = 0; k < sChannels; ++k) Rescale<kFrom, kTo>(s + so[k], k, in);
    Values out;
    const int sa = m.sourceColours;  // index of the source alpha
    if constexpr (kTo == 32) {
      for (int k = 0; k < m.targetColours; ++k) {
        out.f[k] = m.colour == Colour::Average ? 0.0f : in.f[m.colour == Colour::Copy ? k : 0];
        if (m.alpha == Alpha::Multiply) out.f[k] *= in.f[sa];
      }
      // RGBf is the only float target; a gray source cannot average.
      for (int k = 0; k < m.targetColours; ++k) StoreFloat(t + to[k], out.f[k]);
    } else {
      for (int k = 0; k < m.targetColours; ++k) {
        uint32_t c;
        switch (m.colour) {
          case Colour::Copy:
            c = in.i[k];
            break;
          case Colour::Average:
            c = (in.i[0] + in.i[1] + in.i[2]) / 3;
            break;
          default:
            c = in.i[0];
        }
        if (m.alpha == Alpha::Multiply) c = static_cast<uint32_t>((uint64_t{in.i[sa]} + 1) * c >> kShift);
        out.i[k] = c;
      }
      if (m.alpha == Alpha::Copy) out.i[m.targetColours] = in.i[sa];
      if (m.alpha == Alpha::Max) out.i[m.targetColours] = kMax;
      const int tChannels = static_cast<int>(T->channels);
      for (int k = 0; k < tChannels; ++k) {
        if constexpr (kTo == 8) {
          t[to[k]] = static_cast<uint8_t>(out.i[k]);
        } else {
          Store16(t + to[k], static_cast<uint16_t>(out.i[k]));
        }
      }
    }
  }
}

using RowFn = void (*)(const Job&, const uint8_t*, uint8_t*, intptr_t);

template <int kFrom>
RowFn RowFor(int to) {
  return to == 8 ? ConvertRow<kFrom, 8> : to == 16 ? ConvertRow<kFrom, 16> : ConvertRow<kFrom, 32>;
}

}  // namespace

REALobject RawBitmap_Convert(REALobject instance, RBInteger imageFormat) {
  RawBitmapData* S = RawBitmapRecord(instance);
  if (imageFormat == S->imageFormat) {
    ELockObject(instance);
    return instance;
  }
  const FormatLayout* layout = FindFormatLayout(imageFormat);
  Job job{};
  if (!layout || !ChooseModelStep(S->colorSpace, S->channels, *layout, &job.step)) return nullptr;
  const bool usable = RefreshRawBitmapPixels(S);
  if (S->isValid && !usable) return nullptr;
  RawBitmapData* T = nullptr;
  REALobject target = NewRawBitmap(S->width, S->height, imageFormat, &T);
  if (!target) return nullptr;
  if (usable && !T->isValid) {
    EUnlockObject(target);
    return nullptr;
  }
  T->horizontalResolution = S->horizontalResolution;
  T->verticalResolution = S->verticalResolution;
  T->premultiplied = 0;
  if (!usable) return target;
  job.S = S;
  job.T = T;
  // 8-bit gray and RGB layouts run the kernel of PixelKernels.h; a gray
  // source's average is its gray, so every gray target takes the average.
  ConvertKernel kernel;
  if (MakeConvertKernel(S, T, T->colorSpace == kColorSpaceGray, job.step.alpha == Alpha::Multiply, &kernel)) {
    for (intptr_t y = 0; y < S->height; ++y) {
      ConvertRow(kernel, PixelAddress(S, 0, y), PixelAddress(T, 0, y), static_cast<size_t>(S->width));
    }
    return target;
  }
  RowFn row = S->depth == 8 ? RowFor<8>(T->depth) : S->depth == 16 ? RowFor<16>(T->depth) : RowFor<32>(T->depth);
  for (intptr_t y = 0; y < S->height; ++y) row(job, PixelAddress(S, 0, y), PixelAddress(T, 0, y), S->width);
  return target;
}

// ---- Unpremultiply ----

namespace {

template <int kBytes>
void UnpremultiplyPixels(RawBitmapData* rec) {
  if (!rec->hasAlpha || !rec->premultiplied) return;
  const size_t pb = static_cast<size_t>(rec->pixelBytes);
  const int channels = static_cast<int>(rec->channels);
  for (intptr_t y = 0; y < rec->height; ++y) {
    uint8_t* p = PixelAddress(rec, 0, y);
    for (intptr_t x = 0; x < rec->width; ++x, p += pb) {
      if constexpr (kBytes == 1) {
        const uint32_t a1 = uint32_t{p[rec->alphaOffset]} + 1;
        for (int k = 0; k < channels; ++k) {
          uint8_t* c = p + rec->componentOffsets[k];
          if (rec->componentOffsets[k] != rec->alphaOffset) *c = static_cast<uint8_t>(uint32_t{*c} * 256 / a1);
        }
      } else {
        const uint64_t a1 = uint64_t{Load16(p + rec->alphaOffset)} + 1;
        for (int k = 0; k < channels; ++k) {
          uint8_t* c = p + rec->componentOffsets[k];
          if (rec->componentOffsets[k] != rec->alphaOffset)
            Store16(c, static_cast<uint16_t>(Load16(c) * 65536ull / a1));
        }
      }
    }
  }
  rec->premultiplied = 0;
}

}  // namespace

void Unpremultiply8(RawBitmapData* rec) { UnpremultiplyPixels<1>(rec); }
void Unpremultiply16(RawBitmapData* rec) { UnpremultiplyPixels<2>(rec); }

void RawBitmap_Unpremultiply(REALobject instance) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  if (RefreshRawBitmapPixels(rec)) rec->formatOps->Unpremultiply(rec);
}
