// Base64 decoding on arbitrary text: the module functions in both
// alphabets, and Base64Stream fed the same text in pieces, which must give
// what the module gives.
#include <algorithm>

#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTBase64"});
  vtfuzz::Input in(data, size);
  bool url = in.take(1) & 1;
  size_t piece = 1 + in.take(2) % 300;
  std::string text = in.rest();
  piece = std::max(piece, text.size() / 64);  // at most 64 calls or so
  {
    vthost::String whole = host.callModule<vthost::String>(
        "VantrelBase64", url ? "Base64DecodeURL(s as String) as String" : "Base64Decode(s as String) as String",
        host.str(text));
    vthost::Object s = host.create("Base64Stream", "Constructor(urlMode as Boolean = false)", url);
    std::string pieces;
    for (size_t pos = 0; pos < text.size(); pos += piece) {
      pieces += s.call<vthost::String>("Decode(src as String) as String", host.str(text.substr(pos, piece))).bytes();
    }
    s.call("FinishDecoding()");
    if (pieces != whole.bytes()) std::abort();
  }
  vtfuzz::CheckClean(host);
  return 0;
}
