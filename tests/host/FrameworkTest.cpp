// Framework functions as deliverables look them up by declaration.
#include "TestHost.h"

namespace vttest {
namespace {

class FrameworkTest : public HostTest {
 protected:
  // F has to repeat the declaration's types by hand: the host returns a general procedure pointer,
  // and after the cast the compiler cannot tell whether the two agree.
  template <class F>
  F Lookup(const char* declaration) {
    auto load = reinterpret_cast<REALproc (*)(const char*)>(host->resolve("REALLoadFrameworkMethod"));
    auto fn = reinterpret_cast<F>(load(declaration));
    EXPECT_NE(fn, nullptr) << declaration;
    return fn;
  }
};

TEST_F(FrameworkTest, Format) {
  auto format = Lookup<REALstring (*)(double, REALstring)>("Format(number as Double,format as String) as String");
  // A # drops a zero that is not needed, so 0 gives an empty string, while each 0 forces a digit:
  // 5 with "000" is "005". A percent sign multiplies by 100. Semicolons separate the formats for
  // positive, negative and zero, and the negative one gets the value without its sign: -2 with
  // "#;(#)" is "(2)".
  struct Case {
    double n;
    const char* fmt;
    const char* out;
  } cases[] = {
      {0, "#", ""},
      {7, "#", "7"},
      {12.5, "#", "13"},
      {12.4, "#", "12"},
      {123456789, "#", "123456789"},
      {-3, "-#", "-3"},
      {3, "-#", "3"},
      {3, "+#", "+3"},
      {0, "0", "0"},
      {5, "000", "005"},
      {1234.5, "#,##0.00", "1,234.50"},
      {0.5, "0.##", "0.5"},
      {2.0, "#.##", "2"},
      {0.25, "0%", "25%"},
      {-2, "#;(#)", "(2)"},
      {0, "#;-#;zero", "zero"},
  };
  for (const Case& c : cases) {
    // Held in a variable so that the format string stays alive during the call.
    String f = Str(c.fmt);
    EXPECT_EQ(String::Adopt(format(c.n, f.get())).bytes(), c.out) << c.n << " " << c.fmt;
  }
}

TEST_F(FrameworkTest, StringFunctions) {
  auto hex = Lookup<REALstring (*)(RBInteger)>("Hex(value as Integer) as String");
  EXPECT_EQ(String::Adopt(hex(255)).bytes(), "FF");
  EXPECT_EQ(String::Adopt(hex(0)).bytes(), "0");
  // A negative number shows its 64-bit two's complement, hence sixteen digits.
  EXPECT_EQ(String::Adopt(hex(-1)).bytes(), "FFFFFFFFFFFFFFFF");

  auto right = Lookup<REALstring (*)(REALstring, RBInteger)>("Right(str as String,count as Integer) as String");
  String hello = Str("hello");
  EXPECT_EQ(String::Adopt(right(hello.get(), 3)).bytes(), "llo");
  EXPECT_EQ(String::Adopt(right(hello.get(), 0)).bytes(), "");
  // Counts outside the string are limited and not refused: a negative one gives nothing and 99
  // gives the whole text.
  EXPECT_EQ(String::Adopt(right(hello.get(), -2)).bytes(), "");
  EXPECT_EQ(String::Adopt(right(hello.get(), 99)).bytes(), "hello");
  String utf8 = host->str("h\xc3\xa9llo \xc3\xa9", kREALTextEncodingUTF8);
  // The last two characters are a blank and an accented letter of two bytes, so three bytes are
  // expected. Counting bytes would return the letter alone.
  EXPECT_EQ(String::Adopt(right(utf8.get(), 2)).bytes(), " \xc3\xa9") << "characters, not bytes";

  auto lower = Lookup<REALstring (*)(REALstring)>("Lowercase(str as String) as String");
  String mixed = Str("MiXeD 123.TXT");
  EXPECT_EQ(String::Adopt(lower(mixed.get())).bytes(), "mixed 123.txt");

  auto trim = Lookup<REALstring (*)(REALstring)>("Trim(Str as String) as String");
  String padded = Str(" \t a b \r\n");
  // Tabs and line ends are removed along with blanks, but only at the two ends.
  EXPECT_EQ(String::Adopt(trim(padded.get())).bytes(), "a b");

  auto val = Lookup<double (*)(REALstring)>("Val(str as String) as Double");
  // Reads the longest start of the text that forms a number: "12.5abc" gives 12.5, and "12e" gives
  // 12 because the exponent has no digits. The prefixes &h, &b and &o select base 16, 2 and 8, so
  // &b101 is 4 + 1 = 5 and &o17 is 8 + 7 = 15. Text that starts with no number gives 0.
  struct Case {
    const char* in;
    double out;
  } cases[] = {{"42", 42},   {"  12.5abc", 12.5}, {"-7", -7}, {"1e3", 1000}, {"&hFF", 255}, {"&b101", 5},
               {"&o17", 15}, {"abc", 0},          {"", 0},    {".5", 0.5},   {"12e", 12},   {"=ysize", 0}};
  for (const Case& c : cases) {
    String s = Str(c.in);
    EXPECT_DOUBLE_EQ(val(s.get()), c.out) << c.in;
  }
}

TEST_F(FrameworkTest, Fields) {
  auto count =
      Lookup<RBInteger (*)(REALstring, REALstring)>("CountFields(aString as String, separator as String) as Integer");
  auto nth = Lookup<REALstring (*)(REALstring, REALstring, RBInteger)>(
      "NthField(aString as String, separator as String, index as Integer) as String");
  // Split at commas this is "a", "b", an empty field and "cXd", which makes 4. Split at "x" it is
  // "a,b,,c" and "d", as the capital X matches too.
  String s = Str("a,b,,cXd"), comma = Str(","), x = Str("x"), empty = Str("");
  EXPECT_EQ(count(s.get(), comma.get()), 4);
  EXPECT_EQ(count(s.get(), x.get()), 2) << "the separator matches without regard to case";
  // An empty text has no fields, not one empty field.
  EXPECT_EQ(count(empty.get(), comma.get()), 0);
  EXPECT_EQ(String::Adopt(nth(s.get(), comma.get(), 2)).bytes(), "b");
  // The third field is really empty, while 5 and 0 below are out of range. The result is the same,
  // so only CountFields can tell these cases apart.
  EXPECT_EQ(String::Adopt(nth(s.get(), comma.get(), 3)).bytes(), "");
  EXPECT_EQ(String::Adopt(nth(s.get(), comma.get(), 4)).bytes(), "cXd");
  EXPECT_EQ(String::Adopt(nth(s.get(), comma.get(), 5)).bytes(), "");
  EXPECT_EQ(String::Adopt(nth(s.get(), comma.get(), 0)).bytes(), "");
}

TEST_F(FrameworkTest, UnknownFunctionsAreNull) {
  // Loaded directly, because Lookup reports a null result as a failure and null is what is wanted
  // here.
  auto load = reinterpret_cast<REALproc (*)(const char*)>(host->resolve("REALLoadFrameworkMethod"));
  // Format does exist with a Double, as used above, so this shows that parameter types take part
  // in the match and not just the name.
  EXPECT_EQ(load("Format(number as Integer,format as String) as String"), nullptr);
  EXPECT_EQ(load("NoSuch() as String"), nullptr);
  // Text that does not parse is answered like an unknown function, with null.
  EXPECT_EQ(load("not a declaration("), nullptr);
}

}  // namespace
}  // namespace vttest
