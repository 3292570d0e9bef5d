/*
 * Turns declaration text into Declaration records and compares such records. ParseDeclaration
 * drives a Lexer from left to right over the name, the parameter list and the return type, and
 * gives up at the first error with a message. Letter case never matters, neither in keywords nor
 * when names are compared. SameSignature and SameTypeName decide whether two parsed declarations
 * mean the same method, so a lookup can spell it differently from its registration. ToString goes
 * the other way and writes a record back as text.
 */
#include "Decl.h"

#include <cctype>

namespace vthost {

namespace {

// The cast matters: the character functions are undefined for negative values, which a signed char
// gives for bytes from 0x80 up.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A cursor over text it does not own, which must outlive it. Methods that look for something
// optional leave the cursor where it can be tried again, so the parser can test alternatives in
// turn.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  void SkipBlanks() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= s_.size();
  }
  char Peek() {
    SkipBlanks();
    // The end of the text reads as a zero character, so Take fails there for any punctuation.
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // An identifier, or empty when none stands here.
  std::string Ident() {
    SkipBlanks();
    if (pos_ >= s_.size() || !IsIdentStart(s_[pos_])) return {};
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  // Takes the keyword when it stands next (as a whole word).
  bool Keyword(std::string_view kw) {
    SkipBlanks();
    size_t save = pos_;
    // Reads the whole word before comparing, so "Assigns" is not mistaken for "As". On a mismatch
    // the cursor goes back and the word can still be read as a name.
    std::string word = Ident();
    if (!word.empty() && EqualsNoCase(word, kw)) return true;
    pos_ = save;
    return false;
  }
  // A dotted type name with an optional "()" array marker.
  bool Type(TypeName& t) {
    std::string name = Ident();
    if (name.empty()) return false;
    // Looks at the character directly, without skipping blanks, so a dot belongs to the name only
    // when it follows at once. A dot with no identifier after it fails the type.
    while (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      std::string part = Ident();
      if (part.empty()) return false;
      name += "." + part;
    }
    size_t save = pos_;
    if (Take('(')) {
      if (Take(')')) {
        t.array = true;
      } else {
        // An opening parenthesis without its partner is not an array marker; it is put back for
        // the caller.
        pos_ = save;
      }
    }
    t.name = name;
    return true;
  }
  // Raw text up to a ',' or ')' outside quotes and parentheses.
  std::string DefaultValue() {
    SkipBlanks();
    size_t start = pos_;
    // Depth and quotes keep inner separators in the value: in "x as Integer = f(1, 2), y as
    // Integer" the comma at depth 1 is kept and the one at depth 0 ends the value, giving "f(1,
    // 2)".
    int depth = 0;
    bool quoted = false;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (quoted) {
        if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // At depth 0 this parenthesis closes the parameter list, so it is left for
        // ParseDeclaration to take.
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++pos_;
    }
    std::string v(s_.substr(start, pos_ - start));
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
    return v;
  }
  size_t Pos() const { return pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Always returns false, so a parser can set the message and leave in one statement.
bool Fail(std::string& error, std::string msg) {
  error = std::move(msg);
  return false;
}

// Modifiers may come in any order and may repeat. ByVal is accepted and changes nothing, as it is
// the default.
bool ParseParam(Lexer& lx, Param& p, std::string& error) {
  for (;;) {
    if (lx.Keyword("ByRef")) {
      p.byRef = true;
    } else if (lx.Keyword("ByVal")) {
    } else if (lx.Keyword("Assigns")) {
      p.assigns = true;
    } else {
      break;
    }
  }
  p.name = lx.Ident();
  if (p.name.empty()) return Fail(error, "parameter name expected");
  bool arrayParam = false;
  // The array marker may follow the name or the type: "values() as Integer" and "values as
  // Integer()" give the same parameter.
  if (lx.Take('(')) {
    if (!lx.Take(')')) return Fail(error, "')' expected after parameter name");
    arrayParam = true;
  }
  if (!lx.Keyword("As")) return Fail(error, "'as Type' expected after parameter '" + p.name + "'");
  if (!lx.Type(p.type)) return Fail(error, "type expected for parameter '" + p.name + "'");
  p.type.array = p.type.array || arrayParam;
  if (lx.Take('=')) {
    p.hasDefault = true;
    p.defaultValue = lx.DefaultValue();
    // An equals sign with nothing after it is an error, so hasDefault implies a non-empty text.
    if (p.defaultValue.empty()) return Fail(error, "default value expected for '" + p.name + "'");
  }
  return true;
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

bool IsTypeName(std::string_view s) {
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    // An empty piece is no identifier, so "A..B", a leading dot and a trailing dot all fail here.
    if (!IsIdentifier(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Clears `out` first, so nothing survives from an earlier parse. After a failure it holds what was
// read so far and should not be used.
bool ParseDeclaration(std::string_view text, Declaration& out, std::string& error) {
  out = Declaration{};
  Lexer lx(text);
  out.name = lx.Ident();
  if (out.name.empty()) return Fail(error, "name expected");
  if (lx.Take('(')) {
    out.hasParens = true;
    if (!lx.Take(')')) {
      for (;;) {
        Param p;
        if (!ParseParam(lx, p, error)) return false;
        out.params.push_back(std::move(p));
        if (lx.Take(')')) break;
        if (!lx.Take(',')) return Fail(error, "',' or ')' expected");
      }
    }
  }
  if (lx.Keyword("As")) {
    if (!lx.Type(out.returnType)) return Fail(error, "return type expected");
  }
  // Leftover text is an error, so a misspelt "as" is not silently dropped with its type.
  if (!lx.AtEnd()) return Fail(error, "unexpected text after the declaration");
  for (size_t i = 0; i < out.params.size(); ++i) {
    if (out.params[i].assigns && i + 1 != out.params.size()) {
      return Fail(error, "only the last parameter can be 'assigns'");
    }
  }
  return true;
}

bool ParseConstant(std::string_view text, std::string& name, std::string& value, std::string& error) {
  // Splits at the first equals sign, so the value itself may contain more of them.
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return Fail(error, "'Name = value' expected");
  auto trim = [](std::string_view v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return v;
  };
  std::string_view n = trim(text.substr(0, eq));
  // "Name as Type = value" is allowed too.
  size_t blank = n.find(' ');
  // "kMax as Integer = 5" gives the name "kMax" and the value "5"; the type part is dropped
  // unchecked.
  std::string_view bare = blank == std::string_view::npos ? n : n.substr(0, blank);
  if (!IsIdentifier(bare)) return Fail(error, "constant name expected");
  std::string_view v = trim(text.substr(eq + 1));
  if (v.empty()) return Fail(error, "constant value expected");
  // The outputs are written only once both parts have passed, so a failure leaves them untouched.
  name = std::string(bare);
  value = std::string(v);
  return true;
}

bool SameTypeName(const TypeName& a, const TypeName& b) {
  if (a.array != b.array) return false;
  if (EqualsNoCase(a.name, b.name)) return true;
  auto last = [](const std::string& s) {
    size_t dot = s.rfind('.');
    return dot == std::string::npos ? std::string_view(s) : std::string_view(s).substr(dot + 1);
  };
  bool aQualified = a.name.find('.') != std::string::npos;
  bool bQualified = b.name.find('.') != std::string::npos;
  // "A.Format" and "B.Format" are different types, but each matches a bare "Format". The relation
  // is therefore not transitive and cannot serve as the equality of a hash key.
  if (aQualified && bQualified) return false;
  return EqualsNoCase(last(a.name), last(b.name));
}

bool SameSignature(const Declaration& a, const Declaration& b) {
  if (!EqualsNoCase(a.name, b.name) || a.params.size() != b.params.size()) return false;
  for (size_t i = 0; i < a.params.size(); ++i) {
    const Param& p = a.params[i];
    const Param& q = b.params[i];
    if (p.byRef != q.byRef || p.assigns != q.assigns || !SameTypeName(p.type, q.type)) return false;
  }
  // Both must return something or both nothing, before the types themselves are compared.
  if (a.returnType.empty() != b.returnType.empty()) return false;
  return a.returnType.empty() || SameTypeName(a.returnType, b.returnType);
}

std::string ToString(const Declaration& d) {
  std::string s = d.name;
  // hasParens keeps "Read()" apart from "Read" in the text, although SameSignature treats them
  // alike.
  if (d.hasParens || !d.params.empty()) {
    s += "(";
    for (size_t i = 0; i < d.params.size(); ++i) {
      const Param& p = d.params[i];
      if (i) s += ", ";
      if (p.byRef) s += "ByRef ";
      if (p.assigns) s += "Assigns ";
      s += p.name + " As " + p.type.name + (p.type.array ? "()" : "");
      if (p.hasDefault) s += " = " + p.defaultValue;
    }
    s += ")";
  }
  if (!d.returnType.empty()) s += " As " + d.returnType.name + (d.returnType.array ? "()" : "");
  return s;
}

}  // namespace vthost
