// What the tests of the decoders that write files share: the host with the
// four decoders loaded, a new file ("fresh": both forks, a comment, Finder
// information) in each decoder's format, the file it may replace ("old"),
// and each decoder writing `fresh` under the name "dest" in a folder.
// TearDown gives back a file system that lacks nothing (FileCallFaults.h).
#pragma once

#include <string>

#include "FileCallFaults.h"
#include "MacFormatSupport.h"

namespace vttest {

class MacDecoderTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTAMacBinaryStream", "VTBinHex", "VTBinHexEnc", "VTAppleSingle", "VTAppleSingleDec"});
    RegisterStreamClasses(*host);
    std::mt19937_64 rng(28);
    fresh = DataFile(RandomBytes(rng, 60000));
    fresh.rsrc = RandomBytes(rng, 3000);
    fresh.comment = "the new note";
    fresh.type = "APPL";
    fresh.creator = "Wx4z";
    fresh.flags = 0x2000;
    MakeMacFile(scratch.sub("src") + "/dest", fresh);
    old = DataFile(std::string(5000, 'o'), "OLDC");
    old.rsrc = "old resources";
    old.comment = "old note";

    Object mb = host->create("MacBinaryStream", "Constructor(source as FolderItem)", Item(scratch / "src/dest"));
    while (!mb.call<bool>("EOF() as Boolean"))
      macBinary += mb.call<String>("Read(count as Integer) as String", int64_t{4096}).bytes();
    Object hqx = host->create("BinHexEncoderStream", "Constructor(f as FolderItem,buffer as MemoryBlock)",
                              Item(scratch / "src/dest"), Object());
    while (!hqx.call<bool>("EOF() as Boolean"))
      binHex += hqx.call<String>("Read(count as Integer) as String", int64_t{4096}).bytes();
    std::string encoded = scratch / "src/dest.as";
    ASSERT_EQ(host->newInstance("AppleSingle")
                  .call<int64_t>("Encode(fIn as FolderItem,fOut as FolderItem,bSingle as Boolean,sCreator as "
                                 "String,sFileType as String) as Integer",
                                 Item(scratch / "src/dest"), Item(encoded), true, Str(""), Str("")),
              0);
    appleSingle = ReadFile(encoded);
  }

  void TearDown() override {
    SetFileSystemLacks({});
    WatchFileCalls(nullptr);
    HostTest::TearDown();
  }

  Object Item(const std::string& path) { return host->folderItem(path); }

  // MacBinaryStream decoding the first `length` bytes of the stream (all of
  // it when 0) into `path` (and the data fork of `resourcePath`, when
  // given), 4096 bytes per Write; LastError after Close.
  int64_t MacBinaryInto(const std::string& path, const std::string& resourcePath = "", size_t length = 0) {
    std::string stream = length ? macBinary.substr(0, length) : macBinary;
    Object dec = host->create("MacBinaryStream", "Constructor(macBinaryHeader as String)", Str(stream.substr(0, 128)));
    if (resourcePath.empty()) {
      dec.call("SetDecodeDesitination(dst as FolderItem)", Item(path));
    } else {
      dec.call("SetDecodeDesitination(dstDF as FolderItem,dstRF as FolderItem)", Item(path), Item(resourcePath));
    }
    for (size_t at = 128; at < stream.size(); at += 4096) {
      dec.call("Write(data as String)", Str(stream.substr(at, 4096)));
    }
    dec.call("Close()");
    return dec.call<int64_t>("LastError() as Integer");
  }

  // BinHex's Decode into `folder` under the name the header gives ("dest";
  // FireNameEvent True asks for no event).
  int64_t BinHexInto(const std::string& folder, bool mayReplace = true) {
    Object source = host->newInstance("TextSource");
    *SourceOf(source)->text = binHex;
    return host->newInstance("BinHex").call<int64_t>(
        "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as "
        "FolderItem,readFrom as IStreamReader) as Integer",
        mayReplace, true, true, Item(folder), source);
  }

  // The AppleSingle engine's Decode of "in.as" in `folder` (put there by
  // PutAppleSingle first), which writes "dest" beside it.
  void PutAppleSingle(const std::string& folder) { WriteFile(folder + "/in.as", appleSingle); }
  int64_t AppleSingleEngineIn(const std::string& folder) {
    return host->newInstance("AppleSingle")
        .call<int64_t>("Decode(f as FolderItem) as Integer", Item(folder + "/in.as"));
  }

  // AppleSingleDecoderStream writing into "work" in `folder`, which
  // Finalize names "dest"; LastError after Finalize.
  int64_t AppleSingleStreamIn(const std::string& folder) {
    Object dec =
        host->create("AppleSingleDecoderStream", "Constructor(destination as FolderItem)", Item(folder + "/work"));
    for (size_t at = 0; at < appleSingle.size(); at += 4096) {
      dec.call("Write(data as String)", Str(appleSingle.substr(at, 4096)));
    }
    dec.call("Finalize(finalFileName as String)", Str("dest"));
    return dec.call<int64_t>("LastError() as Integer");
  }

  // The file at `path` as `want` says: both forks, codes, flags and comment.
  static bool IsWhole(const std::string& path, const MacFile& want) {
    MacFileInfo info;
    if (MacFileAccess_GetInfo(path, &info) != 0) return false;
    return ReadFork(path, kMacDataFork) == want.data && ReadFork(path, kMacResourceFork) == want.rsrc &&
           std::string(reinterpret_cast<char*>(info.fileType), 4) == want.type &&
           std::string(reinterpret_cast<char*>(info.fileCreator), 4) == want.creator &&
           info.finderFlags == want.flags &&
           std::string(reinterpret_cast<char*>(info.comment), info.commentLength) == want.comment;
  }

  // `fresh` as BinHex carries it (no comment).
  MacFile FreshWithoutComment() const {
    MacFile f = fresh;
    f.comment = "";
    return f;
  }

  TempDir scratch;
  MacFile fresh, old;
  std::string macBinary, binHex, appleSingle;
};

}  // namespace vttest
