// VTBase64: the module VantrelBase64 (whole strings in one call, standard
// and URL alphabets) and the class Base64Stream.
#include <iterator>

#include "Base64Codec.h"
#include "Base64Stream.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"

namespace {

// A new host string of `length` bytes for the caller to fill.
REALstring NewFillableString(size_t length, uint8_t** bytes) {
  REALstring s = EBuildString(nullptr, static_cast<RBInteger>(length));
  size_t n = 0;
  *bytes = StringBytesToFill(s, &n);
  if (s && (!*bytes || n != length)) {
    REALUnlockString(s);
    return nullptr;
  }
  return s;
}

REALstring EncodeString(REALstring s, bool url) {
  if (!s) return nullptr;
  const ByteView in = StringBytes(s);
  size_t length = 0;
  if (!base64::EncodedLength(in.size(), &length)) return nullptr;
  if (length == 0) return EBuildString("", 0);
  uint8_t* out = nullptr;
  REALstring result = NewFillableString(length, &out);
  if (result) base64::Encode(in.data(), in.size(), reinterpret_cast<char*>(out), url);
  return result;
}

// The result is made at the size that the characters before the trailing
// run of skipped bytes give; bytes skipped inside the text make it shorter,
// and then the decoded part is copied into a string of its own.
REALstring DecodeString(REALstring s, bool url) {
  if (!s) return nullptr;
  const ByteView in = StringBytes(s);
  int16_t table[256];
  base64::BuildDecodeTable(url, table);
  size_t text = in.size();
  while (text > 0 && table[in[text - 1]] < 0) --text;
  base64::DecodeState st;
  size_t capacity = base64::MaxDecodedLength(st, text);
  if (capacity == 0) return EBuildString("", 0);
  uint8_t* out = nullptr;
  REALstring result = NewFillableString(capacity, &out);
  if (!result) return nullptr;
  size_t made = base64::Decode(table, url, in.data(), text, out, capacity, st);
  if (made == capacity) return result;
  REALstring exact = EBuildString(out, static_cast<RBInteger>(made));
  REALUnlockString(result);
  return exact;
}

REALstring base64_encode(REALstring s) { return EncodeString(s, false); }
REALstring base64_decode(REALstring s) { return DecodeString(s, false); }
REALstring Base64_EncodeURL(REALstring s) { return EncodeString(s, true); }
REALstring Base64_DecodeURL(REALstring s) { return DecodeString(s, true); }

PluginMethodRecord Base64ModuleMethods[] = {
    MethodRecord(base64_encode, "Base64Encode(s as String) as String", kModuleFunctionFlags),
    MethodRecord(base64_decode, "Base64Decode(s as String) as String", kModuleFunctionFlags),
    MethodRecord(Base64_EncodeURL, "Base64EncodeURL(s as String) as String", kModuleFunctionFlags),
    MethodRecord(Base64_DecodeURL, "Base64DecodeURL(s as String) as String", kModuleFunctionFlags),
};

PluginModuleRecord VantrelBase64Module = {
    .version = kPluginVersion13,
    .name = "VantrelBase64",
    .methods = Base64ModuleMethods,
    .methodCount = std::size(Base64ModuleMethods),
};

}  // namespace

void PluginEntry() {
  if (!LoadEntryPoints(kEBuildString)) return;
  REALRegisterModule(&VantrelBase64Module);
  SetClassConsoleSafe(&Base64StreamClass);
  REALRegisterClass(&Base64StreamClass);
}
