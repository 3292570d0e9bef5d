// VTEncryptionInterfaces: the hash, encryption and block-encryption
// interfaces, and class ZipEngineHandle.
#include <iterator>

#include "PluginFrame.h"
#include "ZipEngineHandleData.h"

namespace {

// Describes three interfaces and one class to the host and registers them on load. The interface
// method records hold only signatures, with null in place of function pointers, because the bodies
// belong to the classes that implement them. ZipEngineHandle does have functions, but they only
// fill its instance record with starting values.
PluginMethodRecord IHashAlgorithmMethods[] = {
    {nullptr, nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

PluginMethodRecord IEncryptionAlgorithmMethods[] = {
    {nullptr, nullptr, "Encrypt(data as String) as String", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "Decrypt(data as String) as String", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "FinishEncrypt() as String", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "FinishDecrypt() as String", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "PaddingBlockSize() as Integer", kMemberFlags, 0, nullptr},
};

// Encrypt and Decrypt differ from the String interface by parameter type; the Finish methods take
// no parameters, so their names differ instead.
PluginMethodRecord IEncryptionBlockAlgorithmMethods[] = {
    {nullptr, nullptr, "Encrypt(data as MemoryBlock) as MemoryBlock", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "Decrypt(data as MemoryBlock) as MemoryBlock", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "FinishEncryptBlock() as MemoryBlock", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "FinishDecryptBlock() as MemoryBlock", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "PaddingBlockSize() as Integer", kMemberFlags, 0, nullptr},
};

// The method count is written by hand here and in the next two records, so it must change with its
// table.
PluginInterfaceRecord IHashAlgorithm = {kPluginVersion13, "IHashAlgorithm", IHashAlgorithmMethods, 2, {}};
PluginInterfaceRecord IEncryptionAlgorithm = {
    kPluginVersion13, "IEncryptionAlgorithm", IEncryptionAlgorithmMethods, 5, {}};
PluginInterfaceRecord IEncryptionBlockAlgorithm = {
    kPluginVersion13, "IEncryptionBlockAlgorithm", IEncryptionBlockAlgorithmMethods, 5, {}};

// Declared early because the constructor needs its address, while the definition below needs the
// constructor.
extern REALclassDefinition ZipEngineHandleClass;

void ZipEngineHandle_DefaultConstructor(REALobject instance) {
  auto* data = static_cast<ZipEngineHandleData*>(REALGetClassData(instance, &ZipEngineHandleClass));
  *data = ZipEngineHandleData{kZipEngineRecordVersion, nullptr, nullptr, nullptr, 1, nullptr, nullptr};
}

void ZipEngineHandle_PrivateConstructor(REALobject) {}

// Frees nothing: whatever the record's pointers refer to must be released elsewhere.
void ZipEngineHandle_Destructor(REALobject) {}

PluginMethodRecord ZipEngineHandleMethods[] = {
    {ToProc(ZipEngineHandle_PrivateConstructor), nullptr, "Constructor()", 0x80, 0, nullptr},
};

// dataSize must cover the whole struct, since the constructor assigns all of it.
REALclassDefinition ZipEngineHandleClass = {
    .version = kPluginVersion13,
    .name = "ZipEngineHandle",
    .dataSize = sizeof(ZipEngineHandleData),
    .constructor = ZipEngineHandle_DefaultConstructor,
    .destructor = ZipEngineHandle_Destructor,
    .methods = ZipEngineHandleMethods,
    .methodCount = std::size(ZipEngineHandleMethods),
    .interfaces = "",
};

}  // namespace

void PluginEntry() {
  // Leaves before the first registration, so a refused host gets none of the types.
  if (!HostPassesVersionGate()) return;
  REALRegisterInterface(&IHashAlgorithm);
  REALRegisterInterface(&IEncryptionAlgorithm);
  REALRegisterInterface(&IEncryptionBlockAlgorithm);
  // Precedes the registration so that the host receives the definition already marked.
  SetClassConsoleSafe(&ZipEngineHandleClass);
  REALRegisterClass(&ZipEngineHandleClass);
}
