// A test-only module standing in for the outside class PolygonF that
// RawBitmapMask asks for a point test: its instance record's fifth word
// points to a table of 49 words whose last is the test, function(polygon
// object, x as Single, y as Single) as Boolean. The polygon is the even-odd
// interior of the points given to the constructor.
//
// "Variant" damages the record the way a foreign PolygonF might: 1 leaves
// the table without a test, 2 leaves the record without a table.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "PluginFrame.h"

namespace {

struct PolygonFData {
  float* points;  // x, y pairs
  intptr_t count;
  intptr_t tests;    // point tests made through the table
  intptr_t variant;  // 0: whole, 1: no test, 2: no table
  const void* const* table;
};
static_assert(offsetof(PolygonFData, table) == 32, "the table is the record's fifth word");

extern REALclassDefinition PolygonFClass;

PolygonFData* Of(REALobject o) { return static_cast<PolygonFData*>(REALGetClassData(o, &PolygonFClass)); }

bool Inside(const PolygonFData* d, float x, float y) {
  bool inside = false;
  for (intptr_t i = 0, j = d->count - 1; i < d->count; j = i++) {
    const float xi = d->points[2 * i], yi = d->points[2 * i + 1];
    const float xj = d->points[2 * j], yj = d->points[2 * j + 1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

RBBoolean PolygonF_PointTest(REALobject polygon, float x, float y) {
  PolygonFData* d = Of(polygon);
  ++d->tests;
  return Inside(d, x, y) ? 1 : 0;
}

std::array<const void*, 49> Table(const void* test) {
  std::array<const void*, 49> table{};
  table[48] = test;
  return table;
}
const std::array<const void*, 49> kTableWithTest = Table(reinterpret_cast<const void*>(&PolygonF_PointTest));
const std::array<const void*, 49> kTableWithoutTest = Table(nullptr);

void PolygonF_Hook(REALobject o) { *Of(o) = PolygonFData{nullptr, 0, 0, 0, kTableWithTest.data()}; }
void PolygonF_Destructor(REALobject o) { std::free(Of(o)->points); }

// The points as little-endian Single pairs; a trailing part of a pair is
// ignored.
void PolygonF_Constructor(REALobject o, REALstring points) {
  PolygonFData* d = Of(o);
  size_t n = 0;
  const void* bytes = points ? REALGetStringContents(points, &n) : nullptr;
  std::free(d->points);
  d->count = static_cast<intptr_t>(n / 8);
  d->points = static_cast<float*>(std::malloc(d->count ? static_cast<size_t>(d->count) * 8 : 1));
  if (d->count) std::memcpy(d->points, bytes, static_cast<size_t>(d->count) * 8);
}

RBBoolean PolygonF_Contains(REALobject o, float x, float y) { return Inside(Of(o), x, y) ? 1 : 0; }

RBInteger PolygonF_Tests(REALobject o, intptr_t) { return Of(o)->tests; }
RBInteger PolygonF_Variant(REALobject o, intptr_t) { return Of(o)->variant; }
void PolygonF_SetVariant(REALobject o, intptr_t, RBInteger variant) {
  PolygonFData* d = Of(o);
  d->variant = variant;
  d->table = variant == 2 ? nullptr : variant == 1 ? kTableWithoutTest.data() : kTableWithTest.data();
}

PluginPropertyRecord PolygonFProperties[] = {
    PropertyRecord("Tests", "Integer", ToProc(PolygonF_Tests)),
    PropertyRecord("Variant", "Integer", ToProc(PolygonF_Variant), ToProc(PolygonF_SetVariant)),
};

PluginMethodRecord PolygonFMethods[] = {
    MethodRecord(PolygonF_Constructor, "Constructor(points as String)"),
    MethodRecord(PolygonF_Contains, "Contains(x as Single, y as Single) as Boolean"),
};

REALclassDefinition PolygonFClass = {
    .version = kPluginVersion13,
    .name = "PolygonF",
    .dataSize = sizeof(PolygonFData),
    .constructor = PolygonF_Hook,
    .destructor = PolygonF_Destructor,
    .properties = PolygonFProperties,
    .propertyCount = std::size(PolygonFProperties),
    .methods = PolygonFMethods,
    .methodCount = std::size(PolygonFMethods),
    .interfaces = "",
};

}  // namespace

void PluginEntry() { REALRegisterClass(&PolygonFClass); }
