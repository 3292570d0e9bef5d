// The BinHex engine's Decode over arbitrary text from an IStreamReader, with
// the reader's answers of any size: a decode that fails leaves the folder as
// it was (the file it may replace included), one that succeeds leaves one
// file (and its sidecar) more at most.
#include <cstring>

#include "FuzzHost.h"
#include "MacFuzzFolder.h"

namespace {

const char kDecode[] =
    "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as FolderItem,readFrom as "
    "IStreamReader) as Integer";

struct SourceData {
  const std::string* text;
  size_t position;
  size_t answer;  // bytes per Read; 0: as asked
};
REALclassDefinition gSourceClass{};
SourceData* Src(REALobject o) {
  return reinterpret_cast<SourceData*>(reinterpret_cast<char*>(o) + gSourceClass.dataOffset);
}

REALstring Source_Read(REALobject o, int64_t count) {
  SourceData* d = Src(o);
  size_t n = d->answer ? d->answer : static_cast<size_t>(count > 0 ? count : 0);
  size_t at = std::min(d->position, d->text->size());
  n = std::min(n, d->text->size() - at);
  d->position = at + n;
  return vthost::Host::current().str(std::string_view(d->text->data() + at, n)).release();
}
int64_t Source_LastError(REALobject) { return 0; }

PluginMethodRecord gSourceMethods[] = {
    {reinterpret_cast<REALproc>(Source_Read), nullptr, "Read(Count as Integer) as String", 4, 0, nullptr},
    {reinterpret_cast<REALproc>(Source_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
};

vthost::Host& FuzzHost() {
  static vthost::Host* host = [] {
    vthost::Host* h = &vtfuzz::SharedHost({"Formary133", "VTBinHex"});
    gSourceClass.version = 13;
    gSourceClass.name = "FuzzTextSource";
    gSourceClass.dataSize = sizeof(SourceData);
    gSourceClass.methods = gSourceMethods;
    gSourceClass.methodCount = 2;
    gSourceClass.interfaces = "IStreamReader";
    h->registerClass(&gSourceClass);
    return h;
  }();
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = FuzzHost();
  const std::string& dir = vtfuzz::ScratchFolder("binhex");
  vtfuzz::Input in(data, size);
  const uint64_t options = in.take(1);
  const size_t answer = in.take(2) % 9000;
  const std::string text = in.rest();
  // A file the decode may replace: the header name "keep".
  std::FILE* f = std::fopen((dir + "/keep").c_str(), "wb");
  std::fputs("kept", f);
  std::fclose(f);
  const std::vector<std::string> before = vtfuzz::Listing(dir);
  int64_t code = 0;
  {
    vthost::Object source = host.newInstance("FuzzTextSource");
    *Src(source.get()) = SourceData{&text, 0, answer};
    vthost::Object folder = host.folderItem(dir);
    code =
        host.newInstance("BinHex").call<int64_t>(kDecode, (options & 1) != 0, (options & 2) != 0, true, folder, source);
  }
  std::vector<std::string> after = vtfuzz::Listing(dir);
  if (code != 0 && after != before) std::abort();  // a failed decode left something, or lost the old file
  if (after.size() > before.size() + 2) std::abort();
  vtfuzz::Empty(dir);
  vtfuzz::CheckClean(host);
  return 0;
}
