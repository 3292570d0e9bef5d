// VTBase64 through the host: the module functions against RFC 4648 and
// Python's base64, and Base64Stream's pieces, line breaks and settings.
#include "Python.h"
#include "TestHost.h"

namespace vttest {
namespace {

constexpr const char* kModule = "VantrelBase64";
constexpr const char* kEncode = "Base64Encode(s as String) as String";
constexpr const char* kDecode = "Base64Decode(s as String) as String";
constexpr const char* kEncodeUrl = "Base64EncodeURL(s as String) as String";
constexpr const char* kDecodeUrl = "Base64DecodeURL(s as String) as String";
constexpr const char* kCtor = "Constructor(urlMode as Boolean = false)";
constexpr const char* kCtorExtra =
    "Constructor(extraChar as Integer,extraCharInterval as Integer, urlMode as Boolean = false)";
constexpr const char* kStreamEncode = "Encode(src as String) as String";
constexpr const char* kStreamDecode = "Decode(src as String) as String";
constexpr const char* kFinishEncoding = "FinishEncoding() as String";
constexpr const char* kFinishDecoding = "FinishDecoding()";

// Fixture that loads the module before each test and wraps its calls. Enc and Dec return plain
// bytes, in which nil and "" look alike, so tests that must tell them apart call Module directly.
class Base64Test : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTBase64"});
  }
  String Module(const char* decl, const String& s) { return host->callModule<String>(kModule, decl, s); }
  std::string Enc(const std::string& s, bool url = false) { return Module(url ? kEncodeUrl : kEncode, Str(s)).bytes(); }
  std::string Dec(const std::string& s, bool url = false) { return Module(url ? kDecodeUrl : kDecode, Str(s)).bytes(); }
  Object Stream(bool url = false) { return host->create("Base64Stream", kCtor, url); }
  // Stream(true) takes the one-flag overload above and Stream(',', 10) takes this one, where the
  // character is passed on as its integer code.
  Object Stream(int64_t extraChar, int64_t interval, bool url = false) {
    return host->create("Base64Stream", kCtorExtra, extraChar, interval, url);
  }
};

// Length-prefixed records for exchanging many strings with Python.
std::string Pack(const std::vector<std::string>& items) {
  std::string out;
  // The length goes ahead of the bytes because an item may itself hold newlines or NULs: "a\nb"
  // becomes "3", a newline and those three bytes, and "" becomes "0" and a newline.
  for (const std::string& s : items) out += std::to_string(s.size()) + "\n" + s;
  return out;
}
// Opening part of a Python script: it leaves the records from standard input in `items` and
// defines `pack` for the answer. The caller appends the part that does the work.
constexpr const char* kUnpackPython = R"(
import sys
def unpack(data):
    items, i = [], 0
    while i < len(data):
        j = data.index(b'\n', i)
        n = int(data[i:j]); items.append(data[j + 1:j + 1 + n]); i = j + 1 + n
    return items
def pack(items):
    return b''.join(str(len(s)).encode() + b'\n' + s for s in items)
items = unpack(sys.stdin.buffer.read())
)";
std::vector<std::string> Unpack(const std::string& data) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\n', i);
    // Only the first newline from i on ends the length. The payload is then skipped by count, so
    // newlines inside it are not taken for separators.
    size_t n = std::stoul(data.substr(i, j - i));
    items.push_back(data.substr(j + 1, n));
    i = j + 1 + n;
  }
  return items;
}

TEST_F(Base64Test, RegistersModuleThenClass) {
  EXPECT_EQ(RegistrationNames(*host, "VTBase64"), (std::vector<std::string>{"VantrelBase64", "Base64Stream"}));
  EXPECT_EQ(host->announcedVersion("VTBase64"), 13);
  const vthost::ModuleInfo* m = host->findModule(kModule);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->functions.size(), 4u);
  for (const auto& f : m->functions) EXPECT_EQ(f.flags, 0x14) << f.text;
  const vthost::ClassInfo* c = host->findClass("Base64Stream");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->def->flags, 4);
  for (const auto& f : c->methods) EXPECT_EQ(f.flags, 4) << f.text;
}

TEST(Base64Gate, OlderHostGetsEverything) {
  vthost::Host old(5.4);
  ASSERT_TRUE(old.load("VTBase64"));
  EXPECT_EQ(RegistrationNames(old, "VTBase64"), (std::vector<std::string>{"VantrelBase64", "Base64Stream"}));
  EXPECT_EQ(old.leakReport(), "");
}

TEST_F(Base64Test, Rfc4648VectorsInBothAlphabets) {
  // Lengths 0 to 6 meet each remainder by 3 at least twice. "f" is 01100110, split into 011001 and
  // 10 plus four zero bits, so digits 25 and 32, "Zg", and two pads. None of these texts uses
  // digit 62 or 63, so both alphabets must give the same text.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    for (bool url : {false, true}) {
      EXPECT_EQ(Enc(plain, url), text);
      EXPECT_EQ(Dec(text, url), plain);
    }
  }
  // FB FF splits into 111110, 111111 and 1111 plus two zero bits: digits 62, 63 and 60. The first
  // two are where the alphabets differ, "+/" against "-_".
  EXPECT_EQ(Enc("\xFB\xFF"), "+/8=");
  EXPECT_EQ(Enc("\xFB\xFF", true), "-_8=");
  EXPECT_EQ(Dec("+/8="), "\xFB\xFF");
  // The pad is left out here, since decoding must not depend on it.
  EXPECT_EQ(Dec("-_8", true), "\xFB\xFF");
}

TEST_F(Base64Test, NilGivesNilAndEmptyGivesEmpty) {
  for (const char* decl : {kEncode, kDecode, kEncodeUrl, kDecodeUrl}) {
    // A nil argument comes back as nil and an empty one as an empty string. Comparing bytes alone
    // would miss the difference, hence the isNil checks.
    EXPECT_TRUE(Module(decl, String()).isNil()) << decl;
    String empty = Module(decl, Str(""));
    EXPECT_FALSE(empty.isNil()) << decl;
    EXPECT_EQ(empty.size(), 0u) << decl;
  }
  // Text that holds no digit, or too few for a byte, decodes to "", not nil.
  for (const char* text : {"====", "\r\n", "Z", "-_"}) {
    String out = Module(kDecode, Str(text));
    EXPECT_FALSE(out.isNil()) << text;
    EXPECT_EQ(out.size(), 0u) << text;
  }
}

TEST_F(Base64Test, LenientDecoding) {
  // Each digit adds six bits, and leftover bits that do not fill a byte are dropped: "Zm8" is 18
  // bits, so two bytes come out and two bits are lost. In "Zg==Zg==" the digits 25, 32, 25, 32 run
  // together into 24 bits, which are 66 06 60 in hex.
  const struct {
    const char* text;
    bool url;
    std::string plain;
  } cases[] = {
      {"Zm9v\r\nYmFy", false, "foobar"},
      {"Zm8", false, "fo"},
      {"Z", false, ""},
      {"Zm-9_v", false, "foo"},          // the other alphabet's digits are skipped
      {"+-/_8", true, "\xFB\xFF"},       // "+" and "/" skipped
      {"Zg==Zg==", false, "f\x06\x60"},  // "=" is no end: four digits, three bytes
      {" Z m 9 v ", false, "foo"},
      {"Zm9v\xC3\xA9YmFy", false, "foobar"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dec(c.text, c.url), c.plain) << c.text;
}

// Random data of every length up to 100 and a few long ones against
// Python's encoders; Python's text decodes back; dirty text (random bytes
// outside the alphabet and line breaks mixed in, which sends the decoder
// from its vector path to the scalar one and back) against Python's
// decoding of the same text with those bytes dropped.
TEST_F(Base64Test, AgreesWithPythonBase64) {
  std::mt19937_64 rng(11);
  std::vector<std::string> plains;
  for (size_t n = 0; n <= 100; ++n) plains.push_back(RandomBytes(rng, n));
  for (size_t n : {1000u, 4096u, 65537u, 1u << 20}) plains.push_back(RandomBytes(rng, n));
  std::vector<std::string> dirty;
  for (size_t k = 0; k < 60; ++k) {
    std::string text = Enc(RandomBytes(rng, rng() % 3000));
    size_t inserts = rng() % 8;
    for (size_t i = 0; i < inserts; ++i) {
      // None of these is a digit of the standard alphabet, so an insertion must leave the decoded
      // bytes unchanged. The array is not a C string: NUL is one of its ten choices, and std::size
      // counts no terminator.
      const char junk[] = {'\r', '\n', '=', ' ', '-', '_', '\x80', '\xFF', '\0', '*'};
      // The modulus size() + 1 lets junk land after the last character too, and keeps the
      // expression valid for an empty text.
      text.insert(text.begin() + static_cast<ptrdiff_t>(rng() % (text.size() + 1)), junk[rng() % std::size(junk)]);
    }
    dirty.push_back(text);
  }
  // The clean items go first and the dirty ones last. The script finds the boundary by taking the
  // number of dirty ones from the total.
  std::vector<std::string> request = plains;
  request.insert(request.end(), dirty.begin(), dirty.end());
  // Each clean item yields two results, standard then URL-safe, and each dirty one yields one.
  // Python's decoder wants full groups, so the script drops a lone digit left after the last full
  // group (the comparison counts as 1) and then pads: six digits get -6 % 4 = 2 pads, seven get
  // one, eight none.
  std::string out = RunPython(std::string(kUnpackPython) + R"(
import base64
n = len(items) - )" + std::to_string(dirty.size()) +
                                  R"(
res = []
for p in items[:n]:
    res += [base64.b64encode(p), base64.urlsafe_b64encode(p)]
alpha = b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
for t in items[n:]:
    d = bytes(c for c in t if c in alpha)
    d = d[:len(d) - (len(d) % 4 == 1)]
    res.append(base64.b64decode(d + b'=' * (-len(d) % 4)))
sys.stdout.buffer.write(pack(res))
)",
                              Pack(request));
  std::vector<std::string> expected = Unpack(out);
  // The indexes below rely on this count: item i has its answers at 2 * i and 2 * i + 1, and dirty
  // text k at plains.size() * 2 + k.
  ASSERT_EQ(expected.size(), plains.size() * 2 + dirty.size());
  for (size_t i = 0; i < plains.size(); ++i) {
    SCOPED_TRACE(plains[i].size());
    EXPECT_EQ(Enc(plains[i]), expected[2 * i]);
    EXPECT_EQ(Enc(plains[i], true), expected[2 * i + 1]);
    EXPECT_EQ(Dec(expected[2 * i]), plains[i]);
    EXPECT_EQ(Dec(expected[2 * i + 1], true), plains[i]);
  }
  for (size_t k = 0; k < dirty.size(); ++k) EXPECT_EQ(Dec(dirty[k]), expected[plains.size() * 2 + k]) << k;
}

// ---- Base64Stream ----

// The one-call text with `ch` after every `interval`-th character.
std::string WithBreaks(const std::string& text, size_t interval, char ch, size_t column = 0) {
  // A break comes as soon as a line is full, without waiting for more text: with interval 4 and
  // ",", "Zm9vYmFy" becomes "Zm9v,YmFy,".
  std::string out;
  for (char c : text) {
    out += c;
    if (++column == interval) {
      out += ch;
      column = 0;
    }
  }
  return out;
}

TEST_F(Base64Test, StreamBreaksLinesWithOneCharacterAcrossCalls) {
  std::mt19937_64 rng(5);
  std::string data57 = RandomBytes(rng, 57);
  Object s = Stream();
  String text = s.call<String>(kStreamEncode, Str(data57));
  // 57 bytes make 57 / 3 * 4 = 76 digits, exactly one default line, so the "\r" belongs to this
  // call. No byte is left pending, which is why FinishEncoding then gives nil.
  EXPECT_EQ(text.bytes(), Enc(data57) + "\r");
  EXPECT_TRUE(s.call<String>(kFinishEncoding).isNil());

  // Any split of the input, any settings: the text of one call with the
  // break character after every interval-th character, also at the very end.
  for (int round = 0; round < 40; ++round) {
    std::string data = RandomBytes(rng, rng() % 2000);
    bool url = rng() & 1;
    int64_t interval = 10 + static_cast<int64_t>(rng() % 90);
    // None of the eight is a digit in either alphabet, so the stream accepts each of them and can
    // skip them when decoding. "=" doubles as the pad, and pads count as columns too.
    char ch = "\n\r ,;|=."[rng() % 8];
    // Round 0 uses the short constructor and so checks the defaults, which replace the drawn
    // interval and character below.
    Object st = round == 0 ? Stream(url) : Stream(ch, interval, url);
    if (round == 0) {
      interval = 76;
      ch = '\r';
    }
    std::string got;
    size_t pos = 0;
    while (pos < data.size()) {
      // About one call in ten passes an empty string, which must disturb neither the pending bytes
      // nor the column.
      size_t piece = std::min<size_t>(data.size() - pos, rng() % 10 == 0 ? 0 : rng() % 200);
      got += st.call<String>(kStreamEncode, Str(data.substr(pos, piece))).bytes();
      pos += piece;
    }
    // When no bytes are pending this is nil and adds nothing to the text.
    got += st.call<String>(kFinishEncoding).bytes();
    EXPECT_EQ(got, WithBreaks(Enc(data, url), static_cast<size_t>(interval), ch)) << round;
    // And the stream reads its own text back, in any pieces.
    std::string back;
    for (size_t p = 0; p < got.size();) {
      size_t piece = std::min<size_t>(got.size() - p, rng() % 50);
      back += st.call<String>(kStreamDecode, Str(got.substr(p, piece))).bytes();
      p += piece;
    }
    st.call(kFinishDecoding);
    EXPECT_EQ(back, data) << round;
  }
}

TEST_F(Base64Test, StreamResultsOfPendingGroups) {
  // With one byte pending Encode answers "", with two it answers nil. An empty argument gives nil
  // while two are pending and "" when none are, so a caller has to take both as no text yet.
  Object s = Stream();
  String first = s.call<String>(kStreamEncode, Str("a"));
  EXPECT_FALSE(first.isNil());
  EXPECT_EQ(first.size(), 0u);
  EXPECT_TRUE(s.call<String>(kStreamEncode, Str("b")).isNil());  // two pending, group not complete
  EXPECT_TRUE(s.call<String>(kStreamEncode, Str("")).isNil());
  EXPECT_EQ(s.call<String>(kFinishEncoding).bytes(), "YWI=");
  EXPECT_TRUE(s.call<String>(kFinishEncoding).isNil());
  EXPECT_TRUE(s.call<String>(kStreamEncode, String()).isNil());
  String empty = s.call<String>(kStreamEncode, Str(""));
  EXPECT_FALSE(empty.isNil());
  EXPECT_EQ(empty.size(), 0u);

  // Two pending, then five bytes: the completed group and one more; one
  // byte stays.
  s.call<String>(kStreamEncode, Str("fo"));
  EXPECT_EQ(s.call<String>(kStreamEncode, Str("obarx")).bytes(), "Zm9vYmFy");
  // The "x" left over is 01111000: 011110 is 30, "e", and the last two bits filled up with zeros
  // are 0, "A".
  EXPECT_EQ(s.call<String>(kFinishEncoding).bytes(), "eA==");
}

TEST_F(Base64Test, StreamLineSettings) {
  // Character and interval are taken or refused as a pair: 44 with 9 loses its valid comma too and
  // falls back to "\r" and 76. The two intervals from 2^32 up would turn into 0 and 20 if cut to
  // 32 bits, and 20 would then pass as valid.
  const struct {
    int64_t extraChar, interval;
    bool url;
    char ch;
    size_t lineInterval;
  } cases[] = {
      {65, 20, false, '\r', 76},  // "A" is a digit
      {44, 9, false, '\r', 76},   // interval below 10
      {44, 10, false, ',', 10},
      {61, 20, false, '=', 20},  // the pad character is allowed
      {256, 20, false, '\r', 76},
      {-1, 20, false, '\r', 76},
      {43, 20, true, '+', 20},
      {43, 20, false, '\r', 76},  // "+" is a digit only in the standard alphabet
      {45, 20, false, '-', 20},
      {45, 20, true, '\r', 76},
      {10, int64_t{1} << 32, false, '\r', 76},  // beyond the record's 32 bits
      {10, (int64_t{1} << 32) + 20, false, '\r', 76},
      {10, INT64_MIN, false, '\r', 76},
      {10, 2147483647, false, '\n', 2147483647},
  };
  // 300 bytes are a multiple of 3, so all 400 characters come out without FinishEncoding. That is
  // long enough to show breaks at 76, while an interval of 2147483647 leaves the text unbroken.
  std::string data(300, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.extraChar) + "/" + std::to_string(c.interval));
    Object s = Stream(c.extraChar, c.interval, c.url);
    std::string text = s.call<String>(kStreamEncode, Str(data)).bytes();
    EXPECT_EQ(text, WithBreaks(Enc(data, c.url), c.lineInterval, c.ch));
  }
}

TEST_F(Base64Test, StreamColumnSurvivesFinishEncoding) {
  Object s = Stream(',', 10);
  EXPECT_EQ(s.call<String>(kStreamEncode, Str("abcdef")).bytes(), "YWJjZGVm");
  EXPECT_EQ(s.call<String>(kFinishEncoding).isNil(), true);
  // The first call left the column at 8 and FinishEncoding does not reset it, so the break falls
  // after two more characters.
  EXPECT_EQ(s.call<String>(kStreamEncode, Str("abc")).bytes(), "YW,Jj");
}

TEST_F(Base64Test, StreamDecodingCarriesBitsAndSkipsBreaks) {
  Object s = Stream(';', 12);
  // Two digits are 12 bits: one byte goes out and four bits stay. In the next call "9" and "v"
  // bring them to 16 bits, "oo", and "Ym" gives "b" with four bits left again.
  EXPECT_EQ(s.call<String>(kStreamDecode, Str("Zm")).bytes(), "f");
  EXPECT_EQ(s.call<String>(kStreamDecode, Str("9;v\r\nYm")).bytes(), "oob");
  String none = s.call<String>(kStreamDecode, Str(";\n"));
  EXPECT_FALSE(none.isNil());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(s.call<String>(kStreamDecode, String()).isNil());
  // FinishDecoding drops the held bits: the next text starts a group.
  s.call(kFinishDecoding);
  EXPECT_EQ(s.call<String>(kStreamDecode, Str("Zm9v")).bytes(), "foo");
  // Three digits are 18 bits, so two bits stay behind. If they survived, they would shift every
  // byte of the next text.
  s.call<String>(kStreamDecode, Str("Zm9"));
  s.call<String>(kFinishEncoding);  // clears the decoder's bits too
  EXPECT_EQ(s.call<String>(kStreamDecode, Str("YmFy")).bytes(), "bar");

  Object url = Stream(true);
  EXPECT_EQ(url.call<String>(kStreamDecode, Str("-_+/8")).bytes(), "\xFB\xFF");
}

TEST_F(Base64Test, HookOnlyStreamWorksWithDefaults) {
  // No constructor declaration is given here, so both directions have to work on the state the
  // object starts with.
  Object s = host->newInstance("Base64Stream");
  EXPECT_EQ(s.call<String>(kStreamEncode, Str("foo")).bytes(), "Zm9v");
  EXPECT_EQ(s.call<String>(kStreamDecode, Str("Zm9v")).bytes(), "foo");
}

}  // namespace
}  // namespace vttest
