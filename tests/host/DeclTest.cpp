/*
 * Checks the parser that turns the text of a method declaration into a name, parameters and return
 * type, and the text of a constant into a name and a value. It works on strings alone and starts
 * no host. Parse wraps ParseDeclaration and fails the test if a text is refused, so the tests can
 * go straight to the parsed fields or hand two results to SameSignature. Texts that must be
 * refused bypass Parse and call ParseDeclaration directly, because there a failure with an error
 * message is the expected result.
 */
#include <gtest/gtest.h>

#include "Decl.h"

namespace vthost {
namespace {

Declaration Parse(const std::string& text) {
  Declaration d;
  std::string error;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_TRUE(ParseDeclaration(text, d, error)) << text << ": " << error;
  return d;
}

TEST(Declarations, ParseTheGrammarInUse) {
  Declaration d = Parse("DecompressBytes(bytes as String, originalSize as Integer) as String");
  EXPECT_EQ(d.name, "DecompressBytes");
  ASSERT_EQ(d.params.size(), 2u);
  EXPECT_EQ(d.params[1].name, "originalSize");
  EXPECT_EQ(d.params[1].type.name, "Integer");
  EXPECT_EQ(d.returnType.name, "String");

  d = Parse("Read as String");  // no parentheses
  EXPECT_EQ(d.name, "Read");
  // The parser records whether parentheses were written, although SameSignature treats "Read" and
  // "Read()" as the same.
  EXPECT_FALSE(d.hasParens);
  EXPECT_TRUE(d.params.empty());
  EXPECT_EQ(d.returnType.name, "String");

  d = Parse("Close");
  EXPECT_TRUE(d.returnType.empty());

  d = Parse("OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)");
  EXPECT_TRUE(d.params[3].byRef);
  EXPECT_FALSE(d.params[2].byRef);

  d = Parse("Mask(assigns newMask as Picture)");
  EXPECT_TRUE(d.params[0].assigns);

  // The last default holds a comma and a closing parenthesis inside quotes. Splitting without
  // regard to the quotes would give five parameters or end the list early. Defaults are kept as
  // written text, quotes included.
  d = Parse("Constructor(key as String, urlMode as Boolean = false, fill as UInt8 = 255, s as String = \"a,b)\")");
  ASSERT_EQ(d.params.size(), 4u);
  EXPECT_EQ(d.params[1].defaultValue, "false");
  EXPECT_EQ(d.params[2].defaultValue, "255");
  EXPECT_EQ(d.params[3].defaultValue, "\"a,b)\"");

  d = Parse(
      "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,"
      "imageFormat as RawBitmap.RawBitmapFormat)");
  EXPECT_EQ(d.params[4].type.name, "RawBitmap.RawBitmapFormat");

  d = Parse("  Operator_Convert (  )   As   Ptr  ");
  EXPECT_EQ(d.name, "Operator_Convert");
  EXPECT_EQ(d.returnType.name, "Ptr");
}

TEST(Declarations, RejectWhatDoesNotParse) {
  // Among the less obvious cases, a comma needs a parameter after it, an equals sign needs a
  // default, nothing may follow the return type, and an assigns parameter cannot be followed by
  // another.
  for (const char* bad :
       {"", "(x as Integer)", "F(x Integer)", "F(x as)", "F(x as Integer", "F(x as Integer) as", "F(x as Integer,)",
        "F() as String extra", "F(assigns a as Integer, b as Integer)", "F(x as Integer =)", "1F()"}) {
    Declaration d;
    std::string error;
    EXPECT_FALSE(ParseDeclaration(bad, d, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(Declarations, MatchingIgnoresCaseBlanksNamesAndDefaults) {
  // A qualifier counts only when both sides have one: RawBitmap.RawBitmapFormat matches the bare
  // RawBitmapFormat, but A.Point does not match B.Point. Parameter names and defaults are ignored,
  // while ByRef, assigns and the return type are not.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Read(Count as Integer) as String", "read(count AS integer) AS string", true},
      {"Operator_Convert() As Ptr", "Operator_Convert() as Ptr", true},
      {"Update(data as MemoryBlock,start as Integer, length as Integer)",
       "Update(data as MemoryBlock, start as Integer,length as Integer)", true},
      {"F(x as Integer = 5)", "F(y as Integer)", true},
      {"F(imageFormat as RawBitmap.RawBitmapFormat)", "F(imageFormat as RawBitmapFormat)", true},
      {"F(p as VantrelGeometry.Point)", "F(p as Point)", true},
      {"F(p as A.Point)", "F(p as B.Point)", false},
      // Overloads differ by their parameter lists.
      {"Encrypt(data as String) as String", "Encrypt(data as MemoryBlock) as MemoryBlock", false},
      {"F(x as Integer)", "F(x as Integer, y as Integer)", false},
      {"F(ByRef x as Integer)", "F(x as Integer)", false},
      {"F(assigns x as Integer)", "F(x as Integer)", false},
      {"F() as Integer", "F()", false},
      {"F() as Integer", "G() as Integer", false},
      {"Read as String", "Read() as String", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameSignature(Parse(c.a), Parse(c.b)), c.same) << c.a << " vs " << c.b;
    // Run with the sides swapped as well, since a rule such as the one for qualifiers could easily
    // hold in one direction only.
    EXPECT_EQ(SameSignature(Parse(c.b), Parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

TEST(Declarations, Constants) {
  std::string name, value, error;
  ASSERT_TRUE(ParseConstant("KeyTypeBoth    = 2", name, value, error));
  EXPECT_EQ(name, "KeyTypeBoth");
  EXPECT_EQ(value, "2");
  // The first equals sign separates name and value. Cutting at the last one would split the quoted
  // text and leave part of it in the name.
  ASSERT_TRUE(ParseConstant("Name = \"a = b\"", name, value, error));
  EXPECT_EQ(value, "\"a = b\"");
  EXPECT_FALSE(ParseConstant("NoValue", name, value, error));
  EXPECT_FALSE(ParseConstant("= 3", name, value, error));
  // Blanks after the equals sign do not count as a value.
  EXPECT_FALSE(ParseConstant("X =  ", name, value, error));
}

}  // namespace
}  // namespace vthost
