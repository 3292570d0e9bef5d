// FolderItem on a real temporary folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "TestHost.h"

namespace vttest {
namespace {

class FolderItemTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place; dir then takes the
    // finished path.
    char tmpl[] = "/tmp/vthost-fi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // b.txt is written before a.txt, so the name order checked later cannot come from the order of
    // creation. Each stream is a temporary that closes at the end of its statement, which puts the
    // bytes on disk before a test reads them.
    std::ofstream(dir + "/b.txt") << "12345";
    std::ofstream(dir + "/a.txt") << "x";
    ASSERT_EQ(symlink((dir + "/a.txt").c_str(), (dir + "/link").c_str()), 0);
  }
  void TearDown() override {
    HostTest::TearDown();
    // Removes the folder with its contents, so a test may rename, add or delete items without
    // tidying up.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir;
};

TEST_F(FolderItemTest, PropertiesAndNavigation) {
  Object folder = host->folderItem(dir);
  EXPECT_TRUE(folder.get<bool>("Exists"));
  EXPECT_TRUE(folder.get<bool>("Directory"));
  // The symbolic link counts as an item of its own beside the two files.
  EXPECT_EQ(folder.get<int64_t>("Count"), 3);
  EXPECT_EQ(folder.get<String>("NativePath").bytes(), dir);
  EXPECT_EQ(folder.get<String>("UrlPath").bytes(), "file://" + dir + "/");

  Object b = folder.call<Object>("Child(Name as String) as FolderItem", Str("b.txt"));
  EXPECT_EQ(b.get<String>("Name").bytes(), "b.txt");
  EXPECT_EQ(b.get<uint64_t>("Length"), 5u);
  EXPECT_FALSE(b.get<bool>("Directory"));
  EXPECT_EQ(b.get<Object>("Parent").get<String>("NativePath").bytes(), dir);
  // Fetches the path through the host's entry point and not the object's property, so both routes
  // are checked.
  auto path = reinterpret_cast<REALstring (*)(REALobject)>(host->resolve("REALpathFromFolderItem"));
  EXPECT_EQ(String::Adopt(path(b.get())).bytes(), dir + "/b.txt");

  // Items come in name order, counted from 1.
  const char* names[] = {"a.txt", "b.txt", "link"};
  for (int64_t i = 1; i <= 3; ++i) {
    Object item = folder.call<Object>("Item(index as Integer) as FolderItem", i);
    EXPECT_EQ(item.get<String>("Name").bytes(), names[i - 1]);
  }
  // The valid indexes are 1 to 3, so 0 and 4 are the nearest ones outside and give nil.
  EXPECT_TRUE(folder.call<Object>("Item(index as Integer) as FolderItem", int64_t{0}).isNil());
  EXPECT_TRUE(folder.call<Object>("Item(index as Integer) as FolderItem", int64_t{4}).isNil());

  // Without the second argument the link itself is returned. With followAlias set to true, the
  // item is the link's target and carries the name a.txt.
  Object link = folder.call<Object>("Child(Name as String) as FolderItem", Str("link"));
  EXPECT_TRUE(link.get<bool>("Alias"));
  Object followed =
      folder.call<Object>("Child(Name as String,followAlias as Boolean) as FolderItem", Str("link"), true);
  EXPECT_FALSE(followed.get<bool>("Alias"));
  EXPECT_EQ(followed.get<String>("Name").bytes(), "a.txt");

  // A child that does not exist is still an object, with Exists false, so that it can be created
  // through it. Nil is for what cannot be a child, such as "x/y", or for the parent of the root.
  Object missing = folder.call<Object>("Child(Name as String) as FolderItem", Str("nope"));
  EXPECT_FALSE(missing.get<bool>("Exists"));
  EXPECT_TRUE(folder.call<Object>("Child(Name as String) as FolderItem", Str("x/y")).isNil());
  EXPECT_TRUE(host->folderItem("/").get<Object>("Parent").isNil());
}

TEST_F(FolderItemTest, CreateRenameDelete) {
  Object folder = host->folderItem(dir);
  Object sub = folder.call<Object>("Child(Name as String) as FolderItem", Str("sub"));
  sub.call("CreateAsFolder()");
  EXPECT_TRUE(sub.get<bool>("Directory"));

  Object a = folder.call<Object>("Child(Name as String) as FolderItem", Str("a.txt"));
  // A refused rename is seen only by reading Name back. After the accepted one, the same object
  // stands for c.txt, which is what Delete removes further down.
  a.set("Name", Str("b.txt"));  // exists already: refused
  EXPECT_EQ(a.get<String>("Name").bytes(), "a.txt");
  a.set("Name", Str("../escape"));  // not a name: refused
  EXPECT_EQ(a.get<String>("Name").bytes(), "a.txt");
  a.set("Name", Str("c.txt"));
  EXPECT_EQ(a.get<String>("Name").bytes(), "c.txt");
  struct stat st;
  // Asks the file system directly, so the rename has to have happened on disk and not just in the
  // object.
  EXPECT_EQ(stat((dir + "/c.txt").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/a.txt").c_str(), &st), 0);

  a.call("Delete()");
  EXPECT_FALSE(a.get<bool>("Exists"));
  sub.call("Delete()");
  // Both objects remain usable after Delete and report that their item is gone.
  EXPECT_FALSE(sub.get<bool>("Exists"));
}

}  // namespace
}  // namespace vttest
