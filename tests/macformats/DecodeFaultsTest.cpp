// The Macintosh-format decoders that write a file under a name, with each
// file call of a decode failing in turn (ENOSPC, then EIO; FileCallFaults.h):
// whatever fails, the name holds the old file and its sidecar as they were
// (nothing, when there was no file), the new data fork with no sidecar of
// the old file, or the new file whole; the decode reports an error unless
// it is the new file whole, and leaves no other file behind without one.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "FileCallFaults.h"
#include "MacFormatSupport.h"

namespace vttest {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // name in the folder -> bytes

// Everything in a folder.
Tree Contents(const std::string& folder) {
  Tree tree;
  for (const auto& e : fs::directory_iterator(folder)) {
    tree[e.path().filename().string()] = e.is_directory() ? "<folder>" : ReadFile(e.path().string());
  }
  return tree;
}

// What a tree holds under the name and its sidecar.
std::pair<std::string, std::string> UnderName(const Tree& tree) {
  auto at = [&tree](const char* name) {
    auto it = tree.find(name);
    return it == tree.end() ? std::string("<none>") : it->second;
  };
  return {at("dest"), at("._dest")};
}

class DecodeFaultsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTAMacBinaryStream", "VTBinHex", "VTBinHexEnc", "VTAppleSingle", "VTAppleSingleDec"});
    RegisterStreamClasses(*host);
    // The new file: both forks, a comment and Finder information.
    std::mt19937_64 rng(28);
    fresh = DataFile(RandomBytes(rng, 60000));
    fresh.rsrc = RandomBytes(rng, 3000);
    fresh.comment = "the new note";
    fresh.type = "APPL";
    fresh.creator = "Wx4z";
    fresh.flags = 0x2000;
    MakeMacFile(scratch.sub("src") + "/dest", fresh);
    // The file it replaces.
    old = DataFile(std::string(5000, 'o'), "OLDC");
    old.rsrc = "old resources";
    old.comment = "old note";
  }

  Object Item(const std::string& path) { return host->folderItem(path); }

  // Runs `decode` into a fresh folder (holding the old file "dest" when
  // `existing`, and what `prepare` puts there) with the nth file call of
  // the decode failing, and checks what is left. False once no call failed
  // (the decode had fewer calls).
  bool RunFailing(const std::function<void(const std::string&)>& prepare,
                  const std::function<int64_t(const std::string&)>& decode, const MacFile& want, bool existing,
                  int64_t nth, int error) {
    std::string folder = scratch.sub("run");
    if (existing) MakeMacFile(folder + "/dest", old);
    if (prepare) prepare(folder);
    const Tree before = Contents(folder);
    FailFileCall(nth, error);
    int64_t code = decode(folder);
    FileCallsSeen seen = StopFailingFileCalls();
    SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(seen.counted) +
                 " fails: " + (seen.failed.empty() ? "none" : seen.failed) + ", result " + std::to_string(code));
    const Tree after = Contents(folder);
    const auto [data, sidecar] = UnderName(after);
    bool oldFile = UnderName(after) == UnderName(before);
    bool newDataAlone = data == want.data && sidecar == "<none>";
    bool newFile = data == want.data && IsWhole(folder + "/dest", want);
    EXPECT_TRUE(oldFile || newDataAlone || newFile) << "data fork "
                                                    << (data == want.data  ? "new"
                                                        : data == old.data ? "old"
                                                                           : "neither old nor new")
                                                    << ", sidecar "
                                                    << (sidecar == "<none>"                   ? "none"
                                                        : sidecar == UnderName(before).second ? "the old one"
                                                                                              : "another");
    if (!newFile) {
      EXPECT_NE(code, 0) << "not the new file, yet no error";
    }
    for (const auto& [name, bytes] : after) {
      if (name == "dest" || name == "._dest") continue;
      auto was = before.find(name);
      if (code == 0) {
        EXPECT_TRUE(was != before.end() && was->second == bytes) << "left behind: " << name;
      }
    }
    if (seen.failed.empty()) {
      EXPECT_TRUE(newFile && code == 0) << "a decode without failures";
    }
    fs::remove_all(folder);
    return !seen.failed.empty();
  }

  // Every call of the decode failing in turn, with ENOSPC and with EIO.
  void EachCallFailing(const std::function<int64_t(const std::string&)>& decode, const MacFile& want, bool existing,
                       const std::function<void(const std::string&)>& prepare = nullptr) {
    for (int error : {ENOSPC, EIO}) {
      SCOPED_TRACE(error == ENOSPC ? "ENOSPC" : "EIO");
      int64_t nth = 1;
      while (RunFailing(prepare, decode, want, existing, nth, error) && nth < 10000) ++nth;
      EXPECT_GT(nth, 10) << "the decode made few file calls";
    }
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

  TempDir scratch;
  MacFile fresh, old;
};

TEST_F(DecodeFaultsTest, MacBinaryStreamOverAFileAndIntoANewOne) {
  Object enc = host->create("MacBinaryStream", "Constructor(source as FolderItem)", Item(scratch / "src/dest"));
  std::string stream;
  while (!enc.call<bool>("EOF() as Boolean"))
    stream += enc.call<String>("Read(count as Integer) as String", int64_t{4096}).bytes();
  auto decode = [&](const std::string& folder) {
    Object dec = host->create("MacBinaryStream", "Constructor(macBinaryHeader as String)", Str(stream.substr(0, 128)));
    dec.call("SetDecodeDesitination(dst as FolderItem)", Item(folder + "/dest"));
    for (size_t at = 128; at < stream.size(); at += 4096) {
      dec.call("Write(data as String)", Str(stream.substr(at, 4096)));
    }
    dec.call("Close()");
    return dec.call<int64_t>("LastError() as Integer");
  };
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    EachCallFailing(decode, fresh, existing);
  }
}

TEST_F(DecodeFaultsTest, BinHexReplacingAFileAndMakingANewOne) {
  Object enc = host->create("BinHexEncoderStream", "Constructor(f as FolderItem,buffer as MemoryBlock)",
                            Item(scratch / "src/dest"), Object());
  std::string text;
  while (!enc.call<bool>("EOF() as Boolean"))
    text += enc.call<String>("Read(count as Integer) as String", int64_t{4096}).bytes();
  auto decode = [&](const std::string& folder) {
    Object source = host->newInstance("TextSource");
    *SourceOf(source)->text = text;
    return host->newInstance("BinHex").call<int64_t>(
        "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as "
        "FolderItem,readFrom as IStreamReader) as Integer",
        true, true, true, Item(folder), source);
  };
  MacFile want = fresh;
  want.comment = "";  // BinHex carries no comment
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    EachCallFailing(decode, want, existing);
  }
}

TEST_F(DecodeFaultsTest, AppleSingleEngineAndDecoderStream) {
  // Both make a new file only: the engine beside its input, the stream
  // under the name Finalize gives its destination.
  std::string encoded = scratch / "src/dest.as";
  ASSERT_EQ(host->newInstance("AppleSingle")
                .call<int64_t>("Encode(fIn as FolderItem,fOut as FolderItem,bSingle as Boolean,sCreator as "
                               "String,sFileType as String) as Integer",
                               Item(scratch / "src/dest"), Item(encoded), true, Str(""), Str("")),
            0);
  const std::string bytes = ReadFile(encoded);
  auto engine = [&](const std::string& folder) {
    return host->newInstance("AppleSingle")
        .call<int64_t>("Decode(f as FolderItem) as Integer", Item(folder + "/in.as"));
  };
  {
    SCOPED_TRACE("engine");
    EachCallFailing(engine, fresh, false, [&](const std::string& folder) { WriteFile(folder + "/in.as", bytes); });
  }
  auto stream = [&](const std::string& folder) {
    Object dec =
        host->create("AppleSingleDecoderStream", "Constructor(destination as FolderItem)", Item(folder + "/work"));
    for (size_t at = 0; at < bytes.size(); at += 4096) dec.call("Write(data as String)", Str(bytes.substr(at, 4096)));
    dec.call("Finalize(finalFileName as String)", Str("dest"));
    return dec.call<int64_t>("LastError() as Integer");
  };
  {
    SCOPED_TRACE("decoder stream");
    EachCallFailing(stream, fresh, false);
  }
}

}  // namespace
}  // namespace vttest
