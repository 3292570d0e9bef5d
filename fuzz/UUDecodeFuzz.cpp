// UUCoderStream decoding arbitrary text from a reader that answers in
// pieces of a chosen size, careless ones (more than asked) included.
#include "FuzzHost.h"
#include "ProgramClasses.h"

// The program classes are registered once, inside the static initialiser, because the host
// outlives each input. The first two bytes set the reader's chunk, from -6000 to 5999, and the
// rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vthost::Host& host = []() -> vthost::Host& {
    vthost::Host& h = vtfuzz::SharedHost({"Formary133", "VTUUCoderStream"});
    vthost::RegisterProgramClasses(h);
    return h;
  }();
  vtfuzz::Input in(data, size);
  int64_t chunk = static_cast<int64_t>(in.take(2) % 12000) - 6000;
  {
    vthost::Object reader = vthost::NewStreamReader(host, in.rest(), chunk);
    vthost::Object s =
        host.create("UUCoderStream",
                    "Constructor(f as FolderItem,FileName as String,write as Boolean,reader as IStreamReader,writer as "
                    "IStreamWriter)",
                    vthost::Object(), host.str(""), false, reader, vthost::Object());
    // The bound ends the input even if the decoder never reports its end. A nil string is that
    // end; an empty one that is not nil lets reading go on.
    for (int i = 0; i < 100000; ++i) {
      vthost::String piece = s.call<vthost::String>("Read as String");
      if (piece.isNil()) break;
      if (piece.size() > 1024) std::abort();
    }
    s.call("Close()");
  }
  vtfuzz::CheckClean(host);
  return 0;
}
