/*
 * Checks a loaded plugin against tables written in the test. Interface declarations are looked up
 * by name in the host and compared as whole lists, so a changed spelling, a missing method or a
 * new order fails. The handle test resolves two entry points from the host, as plugin code would,
 * and reads the object's private data block through them as raw words.
 */
#include "TestHost.h"
#include "ZipEngineHandleData.h"

namespace vttest {
namespace {

TEST_F(HostTest, ThreeInterfaces) {
  Load({"VTEncryptionInterfaces"});
  struct Row {
    const char* name;
    std::vector<std::string> declarations;
  } rows[] = {
      {"IHashAlgorithm", {"Update(data as String)", "Final() as String"}},
      {"IEncryptionAlgorithm",
       {"Encrypt(data as String) as String", "Decrypt(data as String) as String", "FinishEncrypt() as String",
        "FinishDecrypt() as String", "PaddingBlockSize() as Integer"}},
      {"IEncryptionBlockAlgorithm",
       {"Encrypt(data as MemoryBlock) as MemoryBlock", "Decrypt(data as MemoryBlock) as MemoryBlock",
        "FinishEncryptBlock() as MemoryBlock", "FinishDecryptBlock() as MemoryBlock", "PaddingBlockSize() as Integer"}},
  };
  for (const Row& row : rows) {
    const vthost::InterfaceInfo* i = host->findInterface(row.name);
    ASSERT_NE(i, nullptr) << row.name;
    std::vector<std::string> texts;
    for (const auto& m : i->methods) texts.push_back(m.text);
    EXPECT_EQ(texts, row.declarations);
  }
}

TEST_F(HostTest, NewZipEngineHandleHoldsItsDefaults) {
  Load({"VTEncryptionInterfaces"});
  auto classRef = reinterpret_cast<REALclassRef (*)(const char*)>(host->resolve("REALGetClassRef"));
  auto pluginData = reinterpret_cast<void* (*)(REALobject, REALclassRef)>(host->resolve("PluginGetPluginData"));
  REALclassRef ref = classRef("ZipEngineHandle");
  ASSERT_NE(ref, nullptr);
  const vthost::ClassInfo* cls = host->findClass("ZipEngineHandle");
  EXPECT_EQ(cls->def->dataSize, static_cast<intptr_t>(sizeof(ZipEngineHandleData)));
  for (bool declared : {false, true}) {
    // Both ways of making the handle must leave the same seven words, so the defaults cannot
    // depend on the declared constructor being called. The raw view also pins the order of the
    // fields.
    Object handle = declared ? host->create("ZipEngineHandle", "Constructor()") : host->newInstance("ZipEngineHandle");
    auto* words = static_cast<intptr_t*>(pluginData(handle.get(), ref));
    std::vector<intptr_t> seven(words, words + 7);
    EXPECT_EQ(seven, (std::vector<intptr_t>{2, 0, 0, 0, 1, 0, 0}));
  }
}

}  // namespace
}  // namespace vttest
