// Formary128: the module VantrelGeometry with the integer value classes
// Point and Rectangle, and the class UInt8Range.
//
// Coordinates are the host's Integer, 64 bits here: the host reads and
// writes them directly at their offsets, so each field is as wide as an
// Integer. Sums and differences wrap in two's complement.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "PluginFrame.h"

namespace {

// Storage behind each Point object. The host reaches both fields by offset, so their order and
// width are part of the interface, not a private detail.
struct PointData {
  int64_t x;
  int64_t y;
};

// Holds edges, not a size; Width and Height are worked out from them. Nothing sorts the edges, so
// Right may lie left of Left and Bottom above Top.
struct RectangleData {
  int64_t Left;
  int64_t Top;
  int64_t Right;
  int64_t Bottom;
};

// Minimum <= Maximum holds in every state the constructors and setters below leave behind. Direct
// field access would bypass that rule, so both bounds are exposed through accessors.
struct UInt8RangeData {
  uint8_t Minimum;
  uint8_t Maximum;
};

// Stops the build if padding or a type change moves a field away from where the host would read
// it.
static_assert(offsetof(PointData, y) == 8 && sizeof(PointData) == 16);
static_assert(offsetof(RectangleData, Bottom) == 24 && sizeof(RectangleData) == 32);

// The detour through unsigned matters because signed overflow is undefined in C++. The largest
// int64_t plus 1 becomes the smallest one.
int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t Sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }

// Declared ahead because the functions below need the addresses of these definitions, while the
// definitions need tables that name the functions.
extern REALclassDefinition PointClass;
extern REALclassDefinition RectangleClass;
extern REALclassDefinition UInt8RangeClass;

// These helpers do not test for nil. Methods that accept another object as an argument check it
// before calling them.
PointData* PointOf(REALobject o) { return static_cast<PointData*>(REALGetClassData(o, &PointClass)); }
RectangleData* RectOf(REALobject o) { return static_cast<RectangleData*>(REALGetClassData(o, &RectangleClass)); }
UInt8RangeData* RangeOf(REALobject o) { return static_cast<UInt8RangeData*>(REALGetClassData(o, &UInt8RangeClass)); }

// Writes the fields straight into the new instance, and passes on nil if the host could not create
// one.
REALobject NewPoint(int64_t x, int64_t y) {
  REALobject o = REALnewInstanceOfClass(&PointClass);
  if (o) *PointOf(o) = PointData{x, y};
  return o;
}

REALobject NewRectangle(const RectangleData& r) {
  REALobject o = REALnewInstanceOfClass(&RectangleClass);
  if (o) *RectOf(o) = r;
  return o;
}

// Zero or negative extent in either direction counts as empty. Comparing edges avoids a wrapped
// subtraction: from the smallest to the largest int64_t the width wraps to -1, yet the rectangle
// is not empty.
bool IsEmpty(const RectangleData& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

// ---- Point ----

void Point_Constructor(REALobject o) { *PointOf(o) = PointData{0, 0}; }
void Point_ConstructorXY(REALobject o, RBInteger x, RBInteger y) { *PointOf(o) = PointData{x, y}; }
// Registered as a property getter, so each read makes a new object; changing the result leaves
// this point as it was.
REALobject Point_Clone(REALobject o, intptr_t) { return NewPoint(PointOf(o)->x, PointOf(o)->y); }

// A nil operand gives nil.
REALobject Point_Add(REALobject o, REALobject rval) {
  if (!rval) return nullptr;
  const PointData *a = PointOf(o), *b = PointOf(rval);
  return NewPoint(Add(a->x, b->x), Add(a->y, b->y));
}

// ---- Rectangle ----

void Rectangle_Constructor(REALobject o) { *RectOf(o) = RectangleData{0, 0, 0, 0}; }
// Corners are stored as given, without swapping. (10, 0, 4, 5) gives a width of -6 and an empty
// rectangle.
void Rectangle_ConstructorCorners(REALobject o, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2) {
  *RectOf(o) = RectangleData{x1, y1, x2, y2};
}
// A nil point counts as the origin.
void Rectangle_ConstructorPoints(REALobject o, REALobject p1, REALobject p2) {
  PointData a = p1 ? *PointOf(p1) : PointData{0, 0};
  PointData b = p2 ? *PointOf(p2) : PointData{0, 0};
  *RectOf(o) = RectangleData{a.x, a.y, b.x, b.y};
}

RBInteger Rectangle_Width(REALobject o, intptr_t) { return Sub(RectOf(o)->Right, RectOf(o)->Left); }
// Left stays fixed and Right moves: with Left 10, a width of 5 puts Right at 15. A negative value
// is accepted and inverts the rectangle.
void Rectangle_SetWidth(REALobject o, intptr_t, RBInteger value) { RectOf(o)->Right = Add(RectOf(o)->Left, value); }
RBInteger Rectangle_Height(REALobject o, intptr_t) { return Sub(RectOf(o)->Bottom, RectOf(o)->Top); }
void Rectangle_SetHeight(REALobject o, intptr_t, RBInteger value) { RectOf(o)->Bottom = Add(RectOf(o)->Top, value); }
REALobject Rectangle_Clone(REALobject o, intptr_t) { return NewRectangle(*RectOf(o)); }

// Every edge moves by the same amount on its axis, so Width and Height stay the same even when an
// edge wraps.
void Rectangle_Offset(REALobject o, RBInteger dx, RBInteger dy) {
  RectangleData* r = RectOf(o);
  *r = RectangleData{Add(r->Left, dx), Add(r->Top, dy), Add(r->Right, dx), Add(r->Bottom, dy)};
}

// Moves both edges of each axis inward, so the size shrinks by twice the argument: (0, 0, 10, 10)
// inset by 3 and 2 becomes (3, 2, 7, 8). Negative arguments enlarge it.
void Rectangle_Inset(REALobject o, RBInteger x, RBInteger y) {
  RectangleData* r = RectOf(o);
  *r = RectangleData{Add(r->Left, x), Add(r->Top, y), Sub(r->Right, x), Sub(r->Bottom, y)};
  // An empty result loses its position as well: (5, 5, 15, 15) inset by 5 meets at (10, 10) and is
  // then stored as all zeros.
  if (IsEmpty(*r)) *r = RectangleData{0, 0, 0, 0};
}

// All four edges are inclusive, unlike the strict test in IsEmpty. The rectangle (0, 0, 0, 0) is
// therefore empty and still contains the point (0, 0), while an inverted one contains nothing.
bool Contains(const RectangleData& r, int64_t x, int64_t y) {
  return r.Left <= x && x <= r.Right && r.Top <= y && y <= r.Bottom;
}
RBBoolean Rectangle_ContainsXY(REALobject o, RBInteger x, RBInteger y) { return Contains(*RectOf(o), x, y); }
RBBoolean Rectangle_ContainsPoint(REALobject o, REALobject pt) {
  // A nil point is in no rectangle; the left operand also keeps nil away from PointOf.
  return pt && Contains(*RectOf(o), PointOf(pt)->x, PointOf(pt)->y);
}
RBBoolean Rectangle_IsEmpty(REALobject o) { return IsEmpty(*RectOf(o)); }

// Takes the outermost edges with no exception for empty operands: (0, 0, 0, 0) joined with (10,
// 10, 20, 20) gives (0, 0, 20, 20). A nil operand gives nil.
REALobject Rectangle_Union(REALobject o, REALobject r2) {
  if (!r2) return nullptr;
  const RectangleData *a = RectOf(o), *b = RectOf(r2);
  return NewRectangle(RectangleData{std::min(a->Left, b->Left), std::min(a->Top, b->Top), std::max(a->Right, b->Right),
                                    std::max(a->Bottom, b->Bottom)});
}

// Compares edges exactly, so two empty rectangles at different places are not equal. Nil equals
// nothing.
RBBoolean Rectangle_Equal(REALobject o, REALobject r2) {
  if (!r2) return false;
  const RectangleData *a = RectOf(o), *b = RectOf(r2);
  return a->Left == b->Left && a->Top == b->Top && a->Right == b->Right && a->Bottom == b->Bottom;
}

// ---- UInt8Range ----

void UInt8Range_Constructor(REALobject o) { *RangeOf(o) = UInt8RangeData{0, 0}; }
// A maximum below the minimum is raised to it: bounds 9 and 4 give the range 9 to 9.
void UInt8Range_ConstructorBounds(REALobject o, uint8_t minimum, uint8_t maximum) {
  *RangeOf(o) = UInt8RangeData{minimum, std::max(minimum, maximum)};
}
uint8_t UInt8Range_Minimum(REALobject o, intptr_t) { return RangeOf(o)->Minimum; }
// Clamps to the current Maximum: in the range 3 to 7, setting 9 stores 7. To move a range upwards,
// set Maximum first; on a fresh 0 to 0 range this setter has no effect until then.
void UInt8Range_SetMinimum(REALobject o, intptr_t, uint8_t value) {
  RangeOf(o)->Minimum = std::min(value, RangeOf(o)->Maximum);
}
uint8_t UInt8Range_Maximum(REALobject o, intptr_t) { return RangeOf(o)->Maximum; }
// The mirror case: in the range 3 to 7, setting 1 stores 3. To move a range downwards, set Minimum
// first.
void UInt8Range_SetMaximum(REALobject o, intptr_t, uint8_t value) {
  RangeOf(o)->Maximum = std::max(value, RangeOf(o)->Minimum);
}
RBBoolean UInt8Range_Equal(REALobject o, REALobject r2) {
  if (!r2) return false;
  return RangeOf(o)->Minimum == RangeOf(r2)->Minimum && RangeOf(o)->Maximum == RangeOf(r2)->Maximum;
}

// ---- Records ----

PluginPropertyRecord Field(const char* name, size_t offset) {
  // The direct access marker fills both the getter and the setter slot, and the offset travels in
  // the integer after them. No function here runs on such an access, so no rule can be enforced on
  // these fields.
  return PluginPropertyRecord{
      0, name, "Integer", kMemberFlags, REALDirectAccess(), REALDirectAccess(), static_cast<intptr_t>(offset), {}};
}
// S defaults to void so that a property without a setter, such as Clone, can leave the argument
// out; its setter slot is then null.
template <class G, class S = void>
PluginPropertyRecord Accessor(const char* name, const char* type, G* getter, S* setter = nullptr) {
  return PluginPropertyRecord{0, name, type, kMemberFlags, ToProc(getter), setter ? ToProc(setter) : nullptr, 0, {}};
}

PluginPropertyRecord PointProperties[] = {
    Field("x", offsetof(PointData, x)),
    Field("y", offsetof(PointData, y)),
    Accessor("Clone", "VantrelGeometry.Point", Point_Clone),
};
// Each string is the signature the host sees, so it must agree in order and type with the
// parameters of the function beside it. Overloads share a name and differ only in their parameter
// lists.
PluginMethodRecord PointMethods[] = {
    MethodRecord(Point_Constructor, "Constructor()"),
    MethodRecord(Point_ConstructorXY, "Constructor(x as Integer,y as Integer)"),
    MethodRecord(Point_Add, "Operator_Add(rval as VantrelGeometry.Point) as VantrelGeometry.Point"),
};

PluginPropertyRecord RectangleProperties[] = {
    Field("Left", offsetof(RectangleData, Left)),
    Field("Top", offsetof(RectangleData, Top)),
    Field("Right", offsetof(RectangleData, Right)),
    Field("Bottom", offsetof(RectangleData, Bottom)),
    Accessor("Width", "Integer", Rectangle_Width, Rectangle_SetWidth),
    Accessor("Height", "Integer", Rectangle_Height, Rectangle_SetHeight),
    Accessor("Clone", "VantrelGeometry.Rectangle", Rectangle_Clone),
};
PluginMethodRecord RectangleMethods[] = {
    MethodRecord(Rectangle_Constructor, "Constructor()"),
    MethodRecord(Rectangle_ConstructorCorners, "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)"),
    MethodRecord(Rectangle_ConstructorPoints, "Constructor(p1 as VantrelGeometry.Point,p2 as VantrelGeometry.Point)"),
    MethodRecord(Rectangle_Offset, "Offset(dx as Integer, dy as Integer)"),
    MethodRecord(Rectangle_Inset, "Inset(x as Integer, y as Integer)"),
    MethodRecord(Rectangle_ContainsXY, "Contains(x as Integer, y as Integer) as Boolean"),
    MethodRecord(Rectangle_ContainsPoint, "Contains(pt as VantrelGeometry.Point) as Boolean"),
    MethodRecord(Rectangle_IsEmpty, "IsEmpty() as Boolean"),
    MethodRecord(Rectangle_Union, "Union(r2 as VantrelGeometry.Rectangle) as VantrelGeometry.Rectangle"),
    MethodRecord(Rectangle_Equal, "Equal(r2 as VantrelGeometry.Rectangle) as Boolean"),
};

// No Field entries here: a direct write could put Minimum above Maximum.
PluginPropertyRecord UInt8RangeProperties[] = {
    Accessor("Minimum", "UInt8", UInt8Range_Minimum, UInt8Range_SetMinimum),
    Accessor("Maximum", "UInt8", UInt8Range_Maximum, UInt8Range_SetMaximum),
};
PluginMethodRecord UInt8RangeMethods[] = {
    MethodRecord(UInt8Range_Constructor, "Constructor()"),
    MethodRecord(UInt8Range_ConstructorBounds, "Constructor(minimum as UInt8,maximum as UInt8)"),
    MethodRecord(UInt8Range_Equal, "Equal(r2 as UInt8Range) as Boolean"),
};

// dataSize must cover the whole struct that PointOf casts to, and the counts follow their tables,
// so a new row needs no other change.
REALclassDefinition PointClass = {
    .version = kPluginVersion13,
    .name = "Point",
    .dataSize = sizeof(PointData),
    .properties = PointProperties,
    .propertyCount = std::size(PointProperties),
    .methods = PointMethods,
    .methodCount = std::size(PointMethods),
};

REALclassDefinition RectangleClass = {
    .version = kPluginVersion13,
    .name = "Rectangle",
    .dataSize = sizeof(RectangleData),
    .properties = RectangleProperties,
    .propertyCount = std::size(RectangleProperties),
    .methods = RectangleMethods,
    .methodCount = std::size(RectangleMethods),
};

REALclassDefinition UInt8RangeClass = {
    .version = kPluginVersion13,
    .name = "UInt8Range",
    .dataSize = sizeof(UInt8RangeData),
    .properties = UInt8RangeProperties,
    .propertyCount = std::size(UInt8RangeProperties),
    .methods = UInt8RangeMethods,
    .methodCount = std::size(UInt8RangeMethods),
};

// UInt8RangeClass is left out because it is registered on its own, outside the module. That is why
// its signatures use the bare name UInt8Range.
REALclassDefinition* GeometryClasses[] = {&PointClass, &RectangleClass};

PluginModuleRecord GeometryModule = {
    .version = kPluginVersion13,
    .name = "VantrelGeometry",
    .classes = GeometryClasses,
    .classCount = std::size(GeometryClasses),
};

}  // namespace

// Each class is marked before the registration that hands it to the host. Point and Rectangle get
// there through the module, which lists them, so they have no REALRegisterClass call.
void PluginEntry() {
  SetClassConsoleSafe(&PointClass);
  SetClassConsoleSafe(&RectangleClass);
  REALRegisterModule(&GeometryModule);
  SetClassConsoleSafe(&UInt8RangeClass);
  REALRegisterClass(&UInt8RangeClass);
}
