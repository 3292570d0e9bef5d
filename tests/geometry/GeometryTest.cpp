// Formary128 through the host: Point, Rectangle and UInt8Range.
#include "TestHost.h"

namespace vttest {
namespace {

class GeometryTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary128"});
  }
  // The arguments are left, top, right and bottom, the same order in which Fields reads them back.
  // The corners are stored as given, so Fields(Rect(10, 10, 0, 0)) is {10, 10, 0, 0}.
  Object Rect(int64_t l, int64_t t, int64_t r, int64_t b) {
    return host->create("VantrelGeometry.Rectangle",
                        "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)", l, t, r, b);
  }
  Object Pt(int64_t x, int64_t y) {
    return host->create("VantrelGeometry.Point", "Constructor(x as Integer,y as Integer)", x, y);
  }
  // Gives one vector to compare, so a method that disturbs an edge it should leave alone fails
  // too.
  static std::vector<int64_t> Fields(const Object& r) {
    return {r.get<int64_t>("Left"), r.get<int64_t>("Top"), r.get<int64_t>("Right"), r.get<int64_t>("Bottom")};
  }
};

TEST_F(GeometryTest, RegistersModuleThenRangeWithIntegerWideFields) {
  // The module is a single row here; its two classes are found inside it and not in the
  // deliverable's own list.
  EXPECT_EQ(RegistrationNames(*host, "Formary128"), (std::vector<std::string>{"VantrelGeometry", "UInt8Range"}));
  const vthost::ModuleInfo* mod = host->findModule("VantrelGeometry");
  ASSERT_NE(mod, nullptr);
  ASSERT_EQ(mod->classes.size(), 2u);
  EXPECT_EQ(mod->classes[0]->name, "Point");
  EXPECT_EQ(mod->classes[1]->name, "Rectangle");
  for (const char* name : {"VantrelGeometry.Point", "VantrelGeometry.Rectangle", "UInt8Range"}) {
    const vthost::ClassInfo* c = host->findClass(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->def->flags, kClassFlagConsoleSafe);
    EXPECT_EQ(c->def->constructor, nullptr);
    for (const auto& m : c->methods) EXPECT_EQ(m.flags, 4) << m.text;
  }
  // The direct-access coordinates are 64-bit fields at 8-byte steps.
  const vthost::ClassInfo* rect = host->findClass("VantrelGeometry.Rectangle");
  // Runs through 0, 8, 16 and 24 in the order of the names below. Properties are matched by name,
  // so the order in which they are registered does not matter, only the offset held in param.
  int64_t expected = 0;
  for (const char* field : {"Left", "Top", "Right", "Bottom"}) {
    for (const auto& p : rect->properties) {
      if (p.name == field) {
        EXPECT_EQ(p.rec->param, expected);
        // With direct access on both sides there is no getter or setter code, so a wrong offset
        // would read or overwrite a neighbouring coordinate.
        EXPECT_EQ(p.rec->getter, REALDirectAccess());
        EXPECT_EQ(p.rec->setter, REALDirectAccess());
      }
    }
    expected += 8;
  }
  Object r = Rect(0, 0, 0, 0);
  // Both values need more than 32 bits. A narrower field would cut them, and an overlapping one
  // would disturb the zeros in Right and Bottom.
  r.set<int64_t>("Top", INT64_MIN);
  r.set<int64_t>("Left", int64_t{1} << 40);
  EXPECT_EQ(Fields(r), (std::vector<int64_t>{int64_t{1} << 40, INT64_MIN, 0, 0}));
}

TEST_F(GeometryTest, RectangleBehaviour) {
  Object r = Rect(0, 0, 10, 10);
  EXPECT_EQ(r.get<int64_t>("Width"), 10);
  EXPECT_EQ(r.get<int64_t>("Height"), 10);
  const char* contains = "Contains(x as Integer, y as Integer) as Boolean";
  // All four edges belong to the rectangle, the right and bottom ones included: (10, 10) is inside
  // a 0 to 10 rectangle and (11, 5) is not. Each point also goes through the Point overload, which
  // has to agree.
  struct {
    int64_t x, y;
    bool in;
  } points[] = {{0, 0, true}, {10, 10, true}, {10, 0, true}, {11, 5, false}, {-1, 5, false}, {5, 11, false}};
  for (const auto& p : points) {
    EXPECT_EQ(r.call<bool>(contains, p.x, p.y), p.in) << p.x << "," << p.y;
    EXPECT_EQ(r.call<bool>("Contains(pt as VantrelGeometry.Point) as Boolean", Pt(p.x, p.y)), p.in);
  }
  EXPECT_FALSE(r.call<bool>("Contains(pt as VantrelGeometry.Point) as Boolean", Object()));
  // Setting a size moves the right or bottom edge and leaves the origin alone: Right becomes 0 +
  // 4, Bottom 0 - 2. A negative height is stored as it is.
  r.set<int64_t>("Width", 4);
  r.set<int64_t>("Height", -2);
  EXPECT_EQ(Fields(r), (std::vector<int64_t>{0, 0, 4, -2}));

  // Empty means that either side is zero or negative. {5, 5, 4, 9} is 4 high but -1 wide, so it
  // counts as empty.
  struct {
    std::vector<int64_t> rect;
    bool empty;
  } empties[] = {{{0, 0, 0, 10}, true}, {{5, 5, 4, 9}, true}, {{0, 0, 0, 0}, true}, {{0, 0, 1, 1}, false}};
  for (const auto& e : empties) {
    EXPECT_EQ(Rect(e.rect[0], e.rect[1], e.rect[2], e.rect[3]).call<bool>("IsEmpty() as Boolean"), e.empty);
  }
  Object def = host->create("VantrelGeometry.Rectangle", "Constructor()");
  EXPECT_TRUE(def.call<bool>("IsEmpty() as Boolean"));
  // IsEmpty and Contains are independent: the point (0, 0) lies on the edges of the rectangle (0,
  // 0, 0, 0), and edges count.
  EXPECT_TRUE(def.call<bool>(contains, int64_t{0}, int64_t{0})) << "an edge of an empty rectangle is inside";

  Object reversed = Rect(10, 10, 0, 0);
  EXPECT_EQ(Fields(reversed), (std::vector<int64_t>{10, 10, 0, 0}));
  EXPECT_TRUE(reversed.call<bool>("IsEmpty() as Boolean"));
  // Left is 10 and Right is 0, so no x satisfies both bounds; 5 already fails against Left.
  EXPECT_FALSE(reversed.call<bool>(contains, int64_t{5}, int64_t{5}));

  // Left and top grow by the inset while right and bottom shrink by it; a result without area is
  // reset to zeros. Insetting by 5 would give {5, 5, 5, 5}, and by (0, 6) {0, 6, 10, 4}, whose
  // height is -2, so both end as {0, 0, 0, 0}. Negative insets enlarge the rectangle.
  struct {
    int64_t x, y;
    std::vector<int64_t> after;
  } insets[] = {{3, 3, {3, 3, 7, 7}}, {5, 5, {0, 0, 0, 0}}, {-1, -1, {-1, -1, 11, 11}}, {0, 6, {0, 0, 0, 0}}};
  for (const auto& in : insets) {
    Object i = Rect(0, 0, 10, 10);
    i.call("Inset(x as Integer, y as Integer)", in.x, in.y);
    EXPECT_EQ(Fields(i), in.after) << in.x;
  }
  Object o = Rect(0, 0, 10, 10);
  o.call("Offset(dx as Integer, dy as Integer)", int64_t{-3}, int64_t{2});
  EXPECT_EQ(Fields(o), (std::vector<int64_t>{-3, 2, 7, 12}));
  // Sums wrap at 64 bits.
  Object w = Rect(INT64_MAX, 0, INT64_MAX, 0);
  // INT64_MAX + 1 becomes INT64_MIN. Both vertical edges wrap alike, so the width stays 0.
  w.call("Offset(dx as Integer, dy as Integer)", int64_t{1}, int64_t{0});
  EXPECT_EQ(Fields(w), (std::vector<int64_t>{INT64_MIN, 0, INT64_MIN, 0}));

  const char* unionDecl = "Union(r2 as VantrelGeometry.Rectangle) as VantrelGeometry.Rectangle";
  Object a = Rect(0, 0, 2, 2), b = Rect(5, 5, 6, 6);
  Object u = a.call<Object>(unionDecl, b);
  // The union takes the smaller left and top and the larger right and bottom. It comes back as a
  // new object, and a keeps its own edges.
  EXPECT_EQ(Fields(u), (std::vector<int64_t>{0, 0, 6, 6}));
  EXPECT_EQ(Fields(a), (std::vector<int64_t>{0, 0, 2, 2}));
  // An empty operand is not skipped. The default rectangle brings in its corner at (0, 0), so 3
  // and 4 fall to 0 while 5 and 6 stay.
  EXPECT_EQ(Fields(Rect(3, 4, 5, 6).call<Object>(unionDecl, def)), (std::vector<int64_t>{0, 0, 5, 6}));
  EXPECT_TRUE(a.call<Object>(unionDecl, Object()).isNil());

  const char* equal = "Equal(r2 as VantrelGeometry.Rectangle) as Boolean";
  EXPECT_TRUE(a.call<bool>(equal, Rect(0, 0, 2, 2)));
  EXPECT_FALSE(a.call<bool>(equal, Rect(0, 0, 2, 3)));
  EXPECT_FALSE(a.call<bool>(equal, Object()));
  Object clone = a.get<Object>("Clone");
  // Compares the object references: the clone is a separate object that Equal still finds the same
  // by value.
  EXPECT_NE(clone.get(), a.get());
  EXPECT_TRUE(a.call<bool>(equal, clone));

  Object fromPoints =
      host->create("VantrelGeometry.Rectangle", "Constructor(p1 as VantrelGeometry.Point,p2 as VantrelGeometry.Point)",
                   Pt(7, 8), Pt(1, 2));
  // The first point gives left and top even when it lies beyond the second; the corners are not
  // sorted.
  EXPECT_EQ(Fields(fromPoints), (std::vector<int64_t>{7, 8, 1, 2}));
  Object fromNil =
      host->create("VantrelGeometry.Rectangle", "Constructor(p1 as VantrelGeometry.Point,p2 as VantrelGeometry.Point)",
                   Object(), Pt(1, 2));
  // A nil point leaves its two coordinates at 0, and the other point is still used.
  EXPECT_EQ(Fields(fromNil), (std::vector<int64_t>{0, 0, 1, 2}));
}

TEST_F(GeometryTest, PointBehaviour) {
  const char* add = "Operator_Add(rval as VantrelGeometry.Point) as VantrelGeometry.Point";
  Object p = Pt(2, 3), q = Pt(4, -5);
  Object sum = p.call<Object>(add, q);
  EXPECT_EQ(sum.get<int64_t>("x"), 6);
  EXPECT_EQ(sum.get<int64_t>("y"), -2);
  // The left operand must not change, since the sum is returned in an object of its own.
  EXPECT_EQ(p.get<int64_t>("x"), 2);
  EXPECT_TRUE(p.call<Object>(add, Object()).isNil());
  // One coordinate overflows and one merely needs more than 32 bits, so x must wrap while y keeps
  // its high bits.
  Object big = Pt(INT64_MAX, int64_t{1} << 40);
  Object wrapped = big.call<Object>(add, Pt(1, 1));
  EXPECT_EQ(wrapped.get<int64_t>("x"), INT64_MIN);
  EXPECT_EQ(wrapped.get<int64_t>("y"), (int64_t{1} << 40) + 1);
  Object clone = p.get<Object>("Clone");
  EXPECT_NE(clone.get(), p.get());
  EXPECT_EQ(clone.get<int64_t>("y"), 3);
  // Writing to the clone shows that it has storage of its own: y of the original stays 3.
  clone.set<int64_t>("y", 99);
  EXPECT_EQ(p.get<int64_t>("y"), 3);
  Object zero = host->create("VantrelGeometry.Point", "Constructor()");
  EXPECT_EQ(zero.get<int64_t>("x"), 0);
  EXPECT_EQ(zero.get<int64_t>("y"), 0);
}

TEST_F(GeometryTest, UInt8RangeKeepsItsBoundsInOrder) {
  // The bounds arrive in the wrong order, and the minimum wins: the maximum of 100 is raised to
  // 200.
  Object r = host->create("UInt8Range", "Constructor(minimum as UInt8,maximum as UInt8)", uint8_t{200}, uint8_t{100});
  EXPECT_EQ(r.get<uint8_t>("Minimum"), 200);
  EXPECT_EQ(r.get<uint8_t>("Maximum"), 200);
  // Each step works on the range the one before left behind, so the rows cannot be reordered. A
  // bound that would cross the other stops at it: from 200 to 200, a minimum of 250 is cut to 200
  // and a maximum of 10 is raised to 200. The last row shows that the bounds may meet.
  struct {
    const char* property;
    uint8_t value;
    uint8_t minimum, maximum;
  } steps[] = {{"Minimum", 250, 200, 200},
               {"Maximum", 10, 200, 200},
               {"Maximum", 255, 200, 255},
               {"Minimum", 0, 0, 255},
               {"Minimum", 255, 255, 255}};
  for (const auto& s : steps) {
    r.set<uint8_t>(s.property, s.value);
    // The cast prints the value as a number; a uint8_t would go to the stream as a character.
    EXPECT_EQ(r.get<uint8_t>("Minimum"), s.minimum) << s.property << " " << int(s.value);
    EXPECT_EQ(r.get<uint8_t>("Maximum"), s.maximum);
  }
  const char* equal = "Equal(r2 as UInt8Range) as Boolean";
  Object zero = host->create("UInt8Range", "Constructor()");
  Object same = host->create("UInt8Range", "Constructor(minimum as UInt8,maximum as UInt8)", uint8_t{0}, uint8_t{0});
  // The default range is 0 to 0. Raising only the maximum below is enough to make the two unequal.
  EXPECT_TRUE(zero.call<bool>(equal, same));
  same.set<uint8_t>("Maximum", 1);
  EXPECT_FALSE(zero.call<bool>(equal, same));
  EXPECT_FALSE(zero.call<bool>(equal, Object()));
}

}  // namespace
}  // namespace vttest
