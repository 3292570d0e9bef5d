// Framework functions that deliverables look up by declaration, with the
// host language's semantics: Format, Hex, Right, Lowercase, Val, Trim,
// CountFields and NthField.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostInternal.h"

namespace vthost {

namespace {

// Copies by length, so zero bytes inside the text survive and the result no longer depends on the
// handle. A string without bytes becomes an empty one.
std::string Arg(REALstring s) {
  size_t n = 0;
  const char* p = Host::current().stringBytes(s, &n);
  return p ? std::string(p, n) : std::string();
}

uint32_t EncodingOf(REALstring s) { return Host::current().stringEncoding(s); }

// The string returned carries one new reference, which belongs to the caller.
REALstring Result(const std::string& s, uint32_t encoding) {
  return Host::current().newString(s.data(), static_cast<int64_t>(s.size()), encoding);
}

bool IsPlaceholder(char c) { return c == '#' || c == '0' || c == '.' || c == ','; }

// Format with the placeholders # (optional digit), 0 (digit), '.', ',' and
// '%', sections "positive;negative;zero", '-' and '+' for the sign, and
// '\' to take the next character literally.
std::string FormatNumber(double v, const std::string& fmt) {
  // Splits at each semicolon, and a format without one yields a single section. The vector is
  // never empty, so sections[0] below exists even for an empty format.
  std::vector<std::string> sections;
  size_t start = 0;
  for (;;) {
    size_t semi = fmt.find(';', start);
    sections.push_back(fmt.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  std::string sec = sections[0];
  bool negative = v < 0;
  // With "#;(#)", -5 takes the second section and is then treated as +5, which gives "(5)". With
  // one section the number stays negative and its sign is left to '-' or '+' in the format.
  if (negative && sections.size() > 1) {
    sec = sections[1];
    negative = false;  // the section carries its own sign
    v = -v;
  } else if (v == 0 && sections.size() > 2) {
    sec = sections[2];
  }
  // Scaled before rounding, so that the decimals of the pattern apply to the percentage: 0.125
  // with "0.0%" becomes "12.5%".
  if (sec.find('%') != std::string::npos) v *= 100;
  size_t first = std::string::npos, last = std::string::npos;
  for (size_t i = 0; i < sec.size(); ++i) {
    // Skips the escaped character too, so that "\#" does not count as a placeholder.
    if (sec[i] == '\\') {
      ++i;
      continue;
    }
    if (IsPlaceholder(sec[i])) {
      if (first == std::string::npos) first = i;
      last = i;
    }
  }
  // Writes the text around the number. '-' appears only for a negative number, '+' becomes either
  // sign, and a backslash at the very end is written as it is. `negative` is captured by
  // reference, so the change made to it before the last return takes effect here.
  auto literal = [&](const std::string& part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (c == '\\' && i + 1 < part.size()) {
        out += part[++i];
      } else if (c == '-') {
        if (negative) out += '-';
      } else if (c == '+') {
        out += negative ? '-' : '+';
      } else {
        out += c;
      }
    }
    return out;
  };
  // Without a placeholder the number itself is not printed; the section is just text.
  if (first == std::string::npos) return literal(sec);
  std::string prefix = sec.substr(0, first), pattern = sec.substr(first, last - first + 1),
              suffix = sec.substr(last + 1);
  // Splits at the first dot. For "#,##0.00" the integer part is "#,##0" with one forced digit and
  // grouping, and the decimal part is "00".
  size_t dot = pattern.find('.');
  std::string intPat = pattern.substr(0, dot), decPat = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  int intZeros = 0;
  bool group = false;
  for (char c : intPat) {
    if (c == '0') ++intZeros;
    if (c == ',') group = true;
  }
  int maxDec = 0, minDec = 0;
  for (char c : decPat) {
    if (c == '#' || c == '0') ++maxDec;
    // The last '0' sets the minimum: "0#" allows two decimals and requires one, so 1.5 prints as
    // "1.5" and 2 as "2.0".
    if (c == '0') minDec = maxDec;
  }
  double a = std::fabs(v);
  double scale = std::pow(10.0, maxDec);
  // Above 9e15 a double has no room left for the scaled fraction, so the rounding is left to
  // snprintf. The limit stays just under 2^53, up to which whole numbers are exact.
  if (a * scale < 9e15) a = std::round(a * scale) / scale;  // half away from zero
  // The largest double has 309 integer digits, which leaves about 200 for decimals; snprintf cuts
  // off anything longer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", maxDec, a);
  std::string digits = buf;
  size_t point = digits.find('.');
  std::string ip = digits.substr(0, point), fp = point == std::string::npos ? "" : digits.substr(point + 1);
  while (static_cast<int>(fp.size()) > minDec && fp.back() == '0') fp.pop_back();
  // A lone zero counts as no digit, so 0.5 with "#.##" gives ".5". The padding that follows puts
  // it back when the pattern holds a '0'.
  if (ip == "0") ip.clear();
  while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
  if (group && ip.size() > 3) {
    std::string g;
    for (size_t i = 0; i < ip.size(); ++i) {
      // A comma goes wherever the digits still to come are a multiple of three: "1234" gets one
      // before index 1 and becomes "1,234".
      if (i && (ip.size() - i) % 3 == 0) g += ',';
      g += ip[i];
    }
    ip = g;
  }
  // When no digit is printed at all, as for -0.3 with "-#", no sign is printed either.
  if (ip.empty() && fp.empty()) negative = false;
  return literal(prefix) + ip + (fp.empty() ? "" : "." + fp) + literal(suffix);
}

REALstring Format(double number, REALstring format) {
  return Result(FormatNumber(number, Arg(format)), kREALTextEncodingUTF8);
}

// The cast to unsigned prints negative values in two's complement: -1 gives sixteen F's.
REALstring Hex(RBInteger value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(static_cast<uint64_t>(value)));
  return Result(buf, kREALTextEncodingASCII);
}

// Characters of a UTF-8 string; bytes of any other.
REALstring Right(REALstring str, RBInteger count) {
  std::string s = Arg(str);
  uint32_t enc = EncodingOf(str);
  if (count <= 0) return Result("", enc);
  size_t pos = s.size();
  if (enc == kREALTextEncodingUTF8) {
    RBInteger taken = 0;
    // Steps back one character at a time by passing over continuation bytes (binary 10xxxxxx). For
    // "aé", bytes 61 C3 A9, and a count of 1 it stops at C3. A count beyond the length ends at 0
    // and returns everything.
    while (pos > 0 && taken < count) {
      --pos;
      while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
      ++taken;
    }
  } else {
    // Compares before it subtracts, since the unsigned difference would wrap for a count larger
    // than the string.
    pos = static_cast<uint64_t>(count) >= s.size() ? 0 : s.size() - static_cast<size_t>(count);
  }
  return Result(s.substr(pos), enc);
}

REALstring Lowercase(REALstring str) {
  std::string s = Arg(str);
  for (char& c : s) {
    // Only ASCII letters change. The bytes of multi-byte UTF-8 characters lie outside this range,
    // so they pass through and the length stays the same.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Result(s, EncodingOf(str));
}

// The number at the start of the text (after blanks): decimal with an
// optional fraction and exponent, or &h, &o, &b; 0 when there is none.
double Val(REALstring str) {
  std::string s = Arg(str);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i + 1 < s.size() && s[i] == '&') {
    char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    int base = kind == 'h' ? 16 : kind == 'o' ? 8 : kind == 'b' ? 2 : 0;
    // An unknown letter after '&' falls through to the decimal scan, which finds no digit and
    // returns 0.
    if (base) {
      uint64_t v = 0;
      for (size_t k = i + 2; k < s.size(); ++k) {
        int d = std::isdigit(static_cast<unsigned char>(s[k])) ? s[k] - '0'
                : std::isxdigit(static_cast<unsigned char>(s[k]))
                    ? std::tolower(static_cast<unsigned char>(s[k])) - 'a' + 10
                    : 99;
        // Any character that is no digit of this base ends the number: "&b102" stops at the 2 and
        // gives 2.
        if (d >= base) break;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
      // Read as a signed 64-bit value, so sixteen F's after &h give -1.
      return static_cast<double>(static_cast<int64_t>(v));
    }
  }
  // Marks the extent of the number by hand before strtod sees it, because strtod would also accept
  // forms such as "inf", "nan" and "0x10".
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits = 0;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++digits;
  }
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "-" and "." give
  // 0.
  if (!digits) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // The exponent is taken only if a digit follows: "1e+" is read as 1.
    if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      j = k;
    }
  }
  return std::strtod(s.substr(i, j - i).c_str(), nullptr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Both loops keep b <= e, so a text of blanks alone gives an empty string.
REALstring Trim(REALstring str) {
  std::string s = Arg(str);
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return Result(s.substr(b, e - b), EncodingOf(str));
}

// Case-insensitive (ASCII) search, as the language's CountFields does.
size_t FindNoCase(const std::string& s, const std::string& sep, size_t from) {
  // Written as a sum so that a separator longer than the text ends the loop at once instead of
  // wrapping below zero.
  for (size_t i = from; i + sep.size() <= s.size(); ++i) {
    if (EqualsNoCase(std::string_view(s).substr(i, sep.size()), sep)) return i;
  }
  return std::string::npos;
}

// An empty text has no fields, and an empty separator leaves the text as one field. The second
// rule also keeps the loop going forward, since `start` moves by the separator's length. "a,,b,"
// gives "a", "", "b" and "".
std::vector<std::string> Fields(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  if (sep.empty()) return {s};
  size_t start = 0;
  for (;;) {
    size_t at = FindNoCase(s, sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return out;
}

RBInteger CountFields(REALstring source, REALstring separator) {
  return static_cast<RBInteger>(Fields(Arg(source), Arg(separator)).size());
}

REALstring NthField(REALstring source, REALstring separator, RBInteger index) {
  std::vector<std::string> f = Fields(Arg(source), Arg(separator));
  // The index counts from 1. Anything outside 1 to the number of fields gives an empty string in
  // the source's encoding.
  if (index < 1 || index > static_cast<RBInteger>(f.size())) return Result("", EncodingOf(source));
  return Result(f[static_cast<size_t>(index - 1)], EncodingOf(source));
}

struct FrameworkFunction {
  const char* declaration;
  REALproc fn;
};

// The function is stored as an untyped REALproc, so the compiler cannot compare a declaration with
// its C++ signature. Both must be changed together.
const FrameworkFunction kFunctions[] = {
    {"Format(number as Double,format as String) as String", Fn(Format)},
    {"Hex(value as Integer) as String", Fn(Hex)},
    {"Right(str as String,count as Integer) as String", Fn(Right)},
    {"Lowercase(str as String) as String", Fn(Lowercase)},
    {"Val(str as String) as Double", Fn(Val)},
    {"Trim(Str as String) as String", Fn(Trim)},
    {"CountFields(aString as String, separator as String) as Integer", Fn(CountFields)},
    {"NthField(aString as String, separator as String, index as Integer) as String", Fn(NthField)},
};

}  // namespace

// Parses each table entry again on every call and compares signatures, not text, so the caller's
// spelling need not be that of the table.
REALproc FindFrameworkFunction(const Declaration& decl) {
  for (const FrameworkFunction& f : kFunctions) {
    Declaration own;
    std::string error;
    if (ParseDeclaration(f.declaration, own, error) && SameSignature(own, decl)) return f.fn;
  }
  return nullptr;
}

}  // namespace vthost
