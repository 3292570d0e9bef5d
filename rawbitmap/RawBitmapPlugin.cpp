// VTRawBitmap: the classes RawBitmap and RawBitmapMask, the colour classes
// of module VantrelColors, and the interfaces IRawBitmapWriter and
// IRawBitmapReader, for plug-ins that read and write image files.
#include <iterator>

#include "HostTable.h"
#include "MemoryBlocks.h"
#include "RawBitmapInternal.h"

namespace {

PluginMethodRecord IRawBitmapWriterMethods[] = {
    {nullptr, nullptr, "SaveToFile(image as RawBitmap,f as FolderItem)", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "SaveToString(image as RawBitmap) as String", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "GetLastErrorCode() as Integer", kMemberFlags, 0, nullptr},
};
PluginMethodRecord IRawBitmapReaderMethods[] = {
    {nullptr, nullptr, "OpenFromFile(f as FolderItem) as RawBitmap", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "OpenFromString(data as String) as RawBitmap", kMemberFlags, 0, nullptr},
    {nullptr, nullptr, "GetLastErrorCode() as Integer", kMemberFlags, 0, nullptr},
};

PluginInterfaceRecord IRawBitmapWriterInterface = {
    kPluginVersion13, "IRawBitmapWriter", IRawBitmapWriterMethods, std::size(IRawBitmapWriterMethods), {}};
PluginInterfaceRecord IRawBitmapReaderInterface = {
    kPluginVersion13, "IRawBitmapReader", IRawBitmapReaderMethods, std::size(IRawBitmapReaderMethods), {}};

// The top-level classes, registered console-safe in this order.
REALclassDefinition* const TopLevelClasses[] = {&RawBitmapClass, &RawBitmapMaskClass};

}  // namespace

// Registration, in order: RawBitmap and RawBitmapMask; the colour classes
// (their module VantrelColors on hosts from 2013.04, the classes one by one
// on older hosts); the two interfaces. Nothing is registered when the host
// lacks the object reference entries.
void PluginEntry() {
  if (!LoadEntryPoints(kELockObject | kEUnlockObject)) return;
  const double hostVersion = REALGetRBVersion();
  ResetMemoryBlockCaches();
  ResetColorClassCaches();
  ResetMaskCaches();
  RegisterConsoleSafeClasses(TopLevelClasses);
  RegisterModuleOrClasses(&VantrelColorsModule, HostTakesModuleClasses(hostVersion, false));
  REALRegisterInterface(&IRawBitmapWriterInterface);
  REALRegisterInterface(&IRawBitmapReaderInterface);
}
