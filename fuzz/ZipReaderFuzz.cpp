// ZipArchiveReader on arbitrary archive files: open, list every entry,
// extract each to a string and each supported file entry to a file as well
// (the two inflate with different room past the entry's size, and must give
// the same error number and bytes), and now and then append an entry
// through GetArchiveWriter and read the result again.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "FuzzHost.h"

namespace {

constexpr const char* kReader = "VantrelZipArchives.ZipArchiveReader";
// Entries larger than this are listed but not inflated, to keep the runs
// short; the size bounds themselves are checked before any allocation.
constexpr uint64_t kMaxInflated = 1 << 20;

std::string ScratchPath(const char* what) { return "/tmp/vtzip-fuzz-" + std::to_string(getpid()) + what; }

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ReadAll(vthost::Host& host, const std::string& path) {
  vthost::Object r = host.newInstance(kReader);
  r.call("Open(source as FolderItem)", host.folderItem(path));
  int64_t count = r.get<int64_t>("EntryCount");
  for (int64_t i = 0; i < count && i < 64; ++i) {
    auto index = static_cast<uint32_t>(i);
    vthost::String name = r.call<vthost::String>("EntryName(index as UInt32) as String", index);
    vthost::Object entry = r.call<vthost::Object>("EntryAt(index as UInt32) as ZipEntry", index);
    const bool directory = r.call<bool>("EntryIsDirectory(index as UInt32) as Boolean", index);
    if (entry.isNil()) continue;
    entry.get<vthost::String>("Comment");
    entry.get<vthost::String>("Name");
    if (entry.get<uint64_t>("UncompressedSize") > kMaxInflated) continue;
    vthost::String data = r.call<vthost::String>("ExtractFileToStringFromEntryIndex(index as UInt32) as String", index);
    const int64_t stringError = r.get<int64_t>("LastError");
    if (!data.isNil() && data.size() != entry.get<uint64_t>("UncompressedSize")) std::abort();
    // The file path refuses unsupported entries with a number of its own.
    if (directory || !entry.get<bool>("Supported")) continue;
    const std::string out = ScratchPath(".out");
    r.call("ExtractToFile(index as UInt32,destination as FolderItem)", index, host.folderItem(out));
    const int64_t fileError = r.get<int64_t>("LastError");
    if (fileError != stringError || (stringError == 0 && FileBytes(out) != data.bytes())) {
      std::fprintf(stderr, "entry %u: to a string LastError %lld, to a file %lld\n", index,
                   static_cast<long long>(stringError), static_cast<long long>(fileError));
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTZipArchives"});
  vtfuzz::Input in(data, size);
  uint64_t options = in.take(1);
  std::string path = ScratchPath(".zip");
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << in.rest();
    ReadAll(host, path);
    if (options & 2) {
      vthost::Object r = host.newInstance(kReader);
      r.call("Open(source as FolderItem)", host.folderItem(path));
      vthost::Object w = r.call<vthost::Object>("GetArchiveWriter() as ZipArchiveWriter");
      if (!w.isNil()) {
        w.call("AddEmptyDirectory(directoryPath as String,comment as String)", host.str("added/"), host.str("c"));
        w.call("Close()");
        ReadAll(host, path);
      }
    }
  }
  vtfuzz::CheckClean(host);
  return 0;
}
