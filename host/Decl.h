// Declarations as the host reads them: method, event, delegate and
// constructor declarations ("Read(Count as Integer) as String", "Read as
// String", "Mask(assigns newMask as Picture)", "Constructor(x as Boolean =
// false)"), constants ("Name = value") and enum fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vthost {

struct TypeName {
  std::string name;  // as written, possibly qualified: "RawBitmap.RawBitmapFormat"
  bool array = false;
  bool empty() const { return name.empty(); }
};

struct Param {
  std::string name;
  TypeName type;
  bool byRef = false;
  bool assigns = false;
  bool hasDefault = false;
  std::string defaultValue;
};

struct Declaration {
  std::string name;
  std::vector<Param> params;
  TypeName returnType;  // empty when the declaration returns nothing
  bool hasParens = false;
};

// Parses one declaration. On failure returns false and says why in `error`.
bool ParseDeclaration(std::string_view text, Declaration& out, std::string& error);

// "Name = value" (any blanks around the equals sign). Value is kept as written.
bool ParseConstant(std::string_view text, std::string& name, std::string& value, std::string& error);

bool IsIdentifier(std::string_view s);
bool IsTypeName(std::string_view s);  // identifiers joined by dots
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Lower(std::string_view s);

// Type names match without regard to case; a qualified name matches a bare
// one that equals its last component.
bool SameTypeName(const TypeName& a, const TypeName& b);

// Same method: name, each parameter's type, ByRef and assigns, and return
// type. Parameter names and default values do not matter.
bool SameSignature(const Declaration& a, const Declaration& b);

// A canonical text, for reports.
std::string ToString(const Declaration& d);

}  // namespace vthost
