// The Macintosh-format decoders that write a file under a name, with each
// file call of a decode failing in turn (ENOSPC, then EIO; FileCallFaults.h),
// on a local file system and on ones that refuse renameat2's flags (as NFS,
// 9p and FUSE file systems do) and hard links too: whatever fails, the name
// holds the old file and its sidecar as they were (nothing, when there was
// no file), the new data fork with no sidecar of the old file, or the new
// file whole; the decode reports an error unless it is the new file whole,
// and leaves no other file behind without one. Over an existing file the
// name holds a file, the old one or the new one, at every file call.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "MacDecoderFixture.h"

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

struct FileSystemKind {
  const char* what;
  FileSystemLacks lacks;
};

void PrintTo(const FileSystemKind& kind, std::ostream* os) { *os << kind.what; }

const FileSystemKind kFileSystems[] = {
    {"local", {}},
    {"without rename flags", {.renameFlags = true}},
    {"without rename flags or hard links", {.renameFlags = true, .hardLinks = true}},
};

class DecodeFaultsTest : public MacDecoderTest, public ::testing::WithParamInterface<FileSystemKind> {
 protected:
  void SetUp() override {
    MacDecoderTest::SetUp();
    SetFileSystemLacks(GetParam().lacks);
  }

  // What a tree holds under the name and its sidecar.
  std::pair<std::string, std::string> UnderName(const Tree& tree) const {
    auto at = [&tree](const std::string& name) {
      auto it = tree.find(name);
      return it == tree.end() ? std::string("<none>") : it->second;
    };
    return {at(name), at("._" + name)};
  }

  // Runs `decode` into a fresh folder (holding the old file under the name
  // when `existing`, and what `prepare` puts there) with the nth file call
  // of the decode failing, and checks what is left. A result of 0 or
  // `decodedCode` says the new file is whole (without a sidecar, when
  // `dataOnly`). False once no call failed (the decode had fewer calls).
  bool RunFailing(const std::function<int64_t(const std::string&)>& decode, const MacFile& want, bool existing,
                  int64_t nth, int error) {
    std::string folder = scratch.sub("run");
    if (existing) {
      if (dataOnly) {
        WriteFile(folder + "/" + name, old.data);
      } else {
        MakeMacFile(folder + "/" + name, old);
      }
    }
    if (prepare) prepare(folder);
    const Tree before = Contents(folder);
    std::string gap;  // the first file call before which the name held no whole file
    if (existing && otherLink.empty()) {
      const std::string path = folder + "/" + name;
      WatchFileCalls([&, path] {
        struct stat st;
        bool whole = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                     (static_cast<size_t>(st.st_size) == want.data.size() ||
                      (static_cast<size_t>(st.st_size) == old.data.size() && ReadFile(path) == old.data));
        if (!whole && gap.empty()) gap = "file call " + std::to_string(FileCallsCounted() + 1);
      });
    }
    FailFileCall(nth, error);
    int64_t code = decode(folder);
    FileCallsSeen seen = StopFailingFileCalls();
    WatchFileCalls(nullptr);
    SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(seen.counted) +
                 " fails: " + (seen.failed.empty() ? "none" : seen.failed) + ", result " + std::to_string(code));
    EXPECT_EQ(gap, "") << "the name held no file, or neither the old nor the new one";
    const Tree after = Contents(folder);
    const auto [data, sidecar] = UnderName(after);
    bool oldFile = UnderName(after) == UnderName(before);
    bool newDataAlone = data == want.data && sidecar == "<none>";
    bool newFile = dataOnly ? newDataAlone : data == want.data && IsWhole(folder + "/" + name, want);
    EXPECT_TRUE(oldFile || newDataAlone || newFile) << "data fork "
                                                    << (data == want.data  ? "new"
                                                        : data == old.data ? "old"
                                                                           : "neither old nor new")
                                                    << ", sidecar "
                                                    << (sidecar == "<none>"                   ? "none"
                                                        : sidecar == UnderName(before).second ? "the old one"
                                                                                              : "another");
    bool saysDecoded = code == 0 || code == decodedCode;
    if (!newFile) {
      EXPECT_FALSE(saysDecoded) << "not the new file, yet the result says it was decoded";
    }
    if (!otherLink.empty()) {
      EXPECT_TRUE(after.at(otherLink) == data) << "the other link shows what the name shows";
    }
    for (const auto& [leaf, bytes] : after) {
      if (leaf == name || leaf == "._" + name || leaf == otherLink) continue;
      auto was = before.find(leaf);
      if (saysDecoded) {
        EXPECT_TRUE(was != before.end() && was->second == bytes) << "left behind: " << leaf;
      }
    }
    if (seen.failed.empty()) {
      EXPECT_TRUE(newFile && saysDecoded) << "a decode without failures";
    }
    fs::remove_all(folder);
    return !seen.failed.empty();
  }

  // Every call of the decode failing in turn, with ENOSPC and with EIO.
  void EachCallFailing(const std::function<int64_t(const std::string&)>& decode, const MacFile& want, bool existing) {
    for (int error : {ENOSPC, EIO}) {
      SCOPED_TRACE(error == ENOSPC ? "ENOSPC" : "EIO");
      int64_t nth = 1;
      while (RunFailing(decode, want, existing, nth, error) && nth < 10000) ++nth;
      EXPECT_GT(nth, 10) << "the decode made few file calls";
    }
  }

  std::string name = "dest";
  bool dataOnly = false;    // no sidecar can go with the name: the new file is its data fork alone
  int64_t decodedCode = 0;  // a result other than 0 that says the file was decoded
  std::string otherLink;    // another hard link to the old file: it is written in place
  std::function<void(const std::string&)> prepare;
};

TEST_P(DecodeFaultsTest, MacBinaryStreamOverAFileAndIntoANewOne) {
  auto decode = [&](const std::string& folder) { return MacBinaryInto(folder + "/dest"); };
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    EachCallFailing(decode, fresh, existing);
  }
}

TEST_P(DecodeFaultsTest, MacBinaryStreamOverAFileWithAnotherLink) {
  // Written in place, from a copy of the old data kept until the new ones
  // are in: the file has the old data or the new ones, and so has its
  // other link.
  otherLink = "other";
  prepare = [&](const std::string& folder) {
    SetFileSystemLacks({});  // made as where the file came from
    fs::create_hard_link(folder + "/dest", folder + "/other");
    SetFileSystemLacks(GetParam().lacks);
  };
  EachCallFailing([&](const std::string& folder) { return MacBinaryInto(folder + "/dest"); }, fresh, true);
}

TEST_P(DecodeFaultsTest, MacBinaryStreamWithoutRoomForASidecar) {
  // "._" and a name of 254 bytes make no name: the data fork is decoded
  // alone and LastError says -37 ("decoded all the same"), but only when it
  // did take the name.
  name = std::string(254, 'l');
  dataOnly = true;
  decodedCode = -37;
  auto decode = [&](const std::string& folder) { return MacBinaryInto(folder + "/" + name); };
  MacFile want = DataFile(fresh.data);
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    EachCallFailing(decode, want, existing);
  }
}

TEST_P(DecodeFaultsTest, BinHexReplacingAFileAndMakingANewOne) {
  auto decode = [&](const std::string& folder) { return BinHexInto(folder); };
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a file" : "a new file");
    EachCallFailing(decode, FreshWithoutComment(), existing);
  }
}

TEST_P(DecodeFaultsTest, AppleSingleEngineAndDecoderStream) {
  // Both make a new file only: the engine beside its input, the stream
  // under the name Finalize gives its destination.
  {
    SCOPED_TRACE("engine");
    prepare = [&](const std::string& folder) { PutAppleSingle(folder); };
    EachCallFailing([&](const std::string& folder) { return AppleSingleEngineIn(folder); }, fresh, false);
  }
  {
    SCOPED_TRACE("decoder stream");
    prepare = nullptr;
    EachCallFailing([&](const std::string& folder) { return AppleSingleStreamIn(folder); }, fresh, false);
  }
}

TEST_P(DecodeFaultsTest, TheOtherFormsAndRenames) {
  // Every form the loops above leave out, on the file system at hand:
  // MacBinaryStream into two files, new and existing; a stream cut short,
  // into a free name (what arrived is kept) and over a file (left as it
  // was); the layer's rename, to a free name and onto a taken one.
  std::string folder = scratch.sub("forms");
  auto at = [&](const std::string& leaf) { return folder + "/" + leaf; };
  MakeMacFile(at("old"), old);
  WriteFile(at("old.rsrc"), "old resource file");
  for (const char* name : {"new", "old"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MacBinaryInto(at(name), at(std::string(name) + ".rsrc")), 0);
    EXPECT_TRUE(ReadFile(at(name)) == fresh.data);
    EXPECT_TRUE(ReadFile(at(std::string(name) + ".rsrc")) == fresh.rsrc);
  }
  const std::string oldSidecar = ReadFile(at("._old"));
  MakeMacFile(at("kept"), old);
  const std::string keptSidecar = ReadFile(at("._kept"));
  EXPECT_EQ(MacBinaryInto(at("cut"), "", 1000), -39);
  EXPECT_EQ(ReadFile(at("cut")), fresh.data.substr(0, 872));
  EXPECT_EQ(MacBinaryInto(at("kept"), "", 1000), -39);
  EXPECT_EQ(ReadFile(at("kept")), old.data);
  EXPECT_EQ(ReadFile(at("._kept")), keptSidecar);

  std::string renamed;
  ASSERT_EQ(MacFileAccess_RenameFile(at("cut"), U8("renamed"), 7, &renamed), 0);
  EXPECT_EQ(renamed, at("renamed"));
  EXPECT_FALSE(fs::exists(at("cut")));
  EXPECT_EQ(ReadMacFile(at("renamed")).type, fresh.type) << "the sidecar went with it";
  EXPECT_EQ(MacFileAccess_RenameFile(at("renamed"), U8("old"), 3, &renamed), -48);
  EXPECT_TRUE(ReadFile(at("old")) == fresh.data);
  EXPECT_EQ(ReadFile(at("renamed")), fresh.data.substr(0, 872));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DecodeFaultsTest, ::testing::ValuesIn(kFileSystems),
                         [](const ::testing::TestParamInfo<FileSystemKind>& info) {
                           std::string n;
                           for (const char* c = info.param.what; *c; ++c) n += std::isalnum(*c) ? *c : '_';
                           return n;
                         });

}  // namespace
}  // namespace vttest
