// Decoding over an existing file keeps the file what it was: its mode, its
// owner and group, a symbolic link at the name (its target takes the new
// data; the sidecar goes with the name), its other hard links. Where the
// new file cannot be given the old one's owner or group, or the file has
// other links, the new data is written into the old file instead, which
// then keeps everything. The decoders that replace files are MacBinaryStream
// decoding into one file and BinHex's Decode with MayReplace.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "MacDecoderFixture.h"

namespace vttest {
namespace {

namespace fs = std::filesystem;

struct Attributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  nlink_t links = 0;
};

Attributes AttributesOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777, st.st_uid, st.st_gid, st.st_ino, st.st_nlink};
}

class ReplacementTest : public MacDecoderTest {
 protected:
  // The two decoders that replace a file, writing `fresh` (BinHex without
  // its comment) as "dest" in a folder.
  struct Decoder {
    const char* what;
    std::function<int64_t(ReplacementTest*, const std::string&)> decode;
    bool comment;
  };
  static std::vector<Decoder> Decoders() {
    return {{"MacBinaryStream", [](ReplacementTest* t, const std::string& f) { return t->MacBinaryInto(f + "/dest"); },
             true},
            {"BinHex", [](ReplacementTest* t, const std::string& f) { return t->BinHexInto(f); }, false}};
  }
  MacFile Want(const Decoder& d) const { return d.comment ? fresh : FreshWithoutComment(); }
};

TEST_F(ReplacementTest, TheReplacedFileKeepsItsModeOwnerAndLinks) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> prepare;  // given the folder with the old file as "dest"
    std::string file;                                 // the file that takes the data ("dest" unless a link leads on)
    std::string link;                                 // what "dest" is left pointing at ("" for a plain file)
    mode_t mode;
    uid_t uid;
    gid_t gid;
    mode_t sidecarMode;
    bool inPlace;  // the old file's inode keeps the name
    FileSystemLacks lacks;
  };
  auto chmodBoth = [](mode_t data, mode_t sidecar) {
    return [=](const std::string& f) {
      ASSERT_EQ(chmod((f + "/dest").c_str(), data), 0);
      ASSERT_EQ(chmod((f + "/._dest").c_str(), sidecar), 0);
    };
  };
  auto chownBoth = [](const std::string& f) {
    ASSERT_EQ(chown((f + "/dest").c_str(), 4242, 4343), 0);
    ASSERT_EQ(chown((f + "/._dest").c_str(), 4242, 4343), 0);
  };
  // Where a case's file is: `file` in the folder, or that absolute path.
  auto at = [](const std::string& folder, const std::string& file) {
    return file[0] == '/' ? file : folder + "/" + file;
  };
  // The old file moved elsewhere, "dest" a symbolic link to it.
  auto linkTo = [at](const std::string& target) {
    return [=](const std::string& f) {
      fs::create_directories(fs::path(at(f, target)).parent_path());
      fs::copy_file(f + "/dest", at(f, target));
      fs::remove(f + "/dest");
      fs::create_symlink(target, f + "/dest");
    };
  };
  // Another file system, where there is one (tmpfs): the sidecar, beside the
  // link, cannot be renamed into place from beside the link's file.
  char elsewhereTemplate[] = "/dev/shm/vt-test-XXXXXX";
  const std::string elsewhere = mkdtemp(elsewhereTemplate) ? elsewhereTemplate : scratch.sub("elsewhere");
  const Case cases[] = {
      {"private", chmodBoth(0600, 0600), "dest", "", 0600, 0, 0, 0600, false, {}},
      {"executable", chmodBoth(0751, 0640), "dest", "", 0751, 0, 0, 0640, false, {}},
      {"another owner and group", chownBoth, "dest", "", 0644, 4242, 4343, 0644, false, {}},
      {"owner and group that cannot be given", chownBoth, "dest", "", 0644, 4242, 4343, 0644, true, {.owners = true}},
      {"a symbolic link", linkTo("target"), "target", "target", 0644, 0, 0, 0644, false, {}},
      {"a symbolic link into a folder", linkTo("sub/real"), "sub/real", "sub/real", 0644, 0, 0, 0644, false, {}},
      {"a symbolic link to another file system",
       linkTo(elsewhere + "/real"),
       elsewhere + "/real",
       elsewhere + "/real",
       0644,
       0,
       0,
       0644,
       false,
       {}},
      {"a hard link",
       [](const std::string& f) { fs::create_hard_link(f + "/dest", f + "/other"); },
       "dest",
       "",
       0644,
       0,
       0,
       0644,
       true,
       {}},
  };
  mode_t mask = umask(022);
  for (const Decoder& decoder : Decoders()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(decoder.what) + ", " + c.what);
      std::string folder = scratch.sub("run");
      MakeMacFile(folder + "/dest", old);
      c.prepare(folder);
      const Attributes before = AttributesOf(at(folder, c.file));
      SetFileSystemLacks(c.lacks);
      EXPECT_EQ(decoder.decode(this, folder), 0);
      SetFileSystemLacks({});
      const Attributes after = AttributesOf(at(folder, c.file));
      EXPECT_TRUE(IsWhole(folder + "/dest", Want(decoder))) << "read through the name, its sidecar with it";
      EXPECT_TRUE(ReadFile(at(folder, c.file)) == fresh.data);
      EXPECT_EQ(after.mode, c.mode);
      EXPECT_EQ(after.uid, c.uid);
      EXPECT_EQ(after.gid, c.gid);
      EXPECT_EQ(after.links, before.links);
      EXPECT_EQ(after.ino == before.ino, c.inPlace);
      if (!c.lacks.owners) {
        const Attributes sidecar = AttributesOf(folder + "/._dest");
        EXPECT_EQ(sidecar.mode, c.sidecarMode);
        EXPECT_EQ(sidecar.uid, c.uid);
        EXPECT_EQ(sidecar.gid, c.gid);
      }
      if (!c.link.empty()) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(folder + "/dest", ec).string(), c.link) << "the link stays";
        EXPECT_FALSE(
            fs::exists(fs::path(at(folder, c.file)).parent_path() / ("._" + fs::path(c.file).filename().string())))
            << "the sidecar goes with the name, not the link's target";
      }
      if (std::string(c.what) == "a hard link") {
        EXPECT_TRUE(ReadFile(folder + "/other") == fresh.data) << "the other name shows the new data";
      }
      for (const std::string& where : {folder, elsewhere}) {
        for (const auto& e : fs::recursive_directory_iterator(where)) {
          EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << "left behind: " << e.path();
        }
      }
      fs::remove_all(folder);
      fs::remove(elsewhere + "/real");
    }
  }
  fs::remove_all(elsewhere);
  umask(mask);
}

TEST_F(ReplacementTest, ADanglingLinkIsNotWrittenThrough) {
  // As cp(1) refuses to: the file it names is not made.
  for (const Decoder& decoder : Decoders()) {
    SCOPED_TRACE(decoder.what);
    std::string folder = scratch.sub("run");
    fs::create_symlink("missing", folder + "/dest");
    EXPECT_EQ(decoder.decode(this, folder), -43);
    EXPECT_TRUE(fs::is_symlink(folder + "/dest"));
    EXPECT_FALSE(fs::exists(folder + "/missing"));
    fs::remove_all(folder);
  }
}

TEST_F(ReplacementTest, AFileOfAnotherOwnerIsWrittenInPlaceByAProcessWithoutTheRight) {
  // An unprivileged process may write the file (its group's) but not give
  // a new file the owner: the file keeps its owner, group and mode, and its
  // old data stay until the new data are whole.
  std::string folder = scratch.sub("shared");
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  for (const Decoder& decoder : Decoders()) {
    SCOPED_TRACE(decoder.what);
    MakeMacFile(folder + "/dest", old);
    for (const char* name : {"/dest", "/._dest"}) {
      ASSERT_EQ(chown((folder + name).c_str(), 4242, 65534), 0);
      ASSERT_EQ(chmod((folder + name).c_str(), 0664), 0);
    }
    const Attributes before = AttributesOf(folder + "/dest");
    auto unprivileged = [&] {
      if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
      return decoder.decode(this, folder) == 0 ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(unprivileged()), ::testing::ExitedWithCode(0), "");
    const Attributes after = AttributesOf(folder + "/dest");
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.uid, 4242u);
    EXPECT_EQ(after.gid, 65534u);
    EXPECT_EQ(after.mode, 0664u);
    EXPECT_TRUE(IsWhole(folder + "/dest", Want(decoder)));

    // One the process may not write stays as it was, and nothing is left
    // beside it.
    ASSERT_EQ(chmod((folder + "/dest").c_str(), 0644), 0);
    const std::string data = ReadFile(folder + "/dest"), sidecar = ReadFile(folder + "/._dest");
    auto refused = [&] {
      if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
      return decoder.decode(this, folder) == -54 ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(refused()), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(ReadFile(folder + "/dest") == data);
    EXPECT_EQ(ReadFile(folder + "/._dest"), sidecar);
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << "left behind: " << e.path();
    }
    MacFileAccess_DeleteFile(folder + "/dest");
  }
}

}  // namespace
}  // namespace vttest
