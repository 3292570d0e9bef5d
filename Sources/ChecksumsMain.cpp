// VTChecksums: the classes CRC64, CRC32 and CRC16, registered on every host.
#include "Checksums/ChecksumClasses.h"
#include "HostTable.h"
#include "MemoryBlocks.h"
#include "PluginFrame.h"

void PluginEntry() {
  ResetMemoryBlockCaches();
  if (!LoadEntryPoints(0)) return;
  static REALclassDefinition* const kClasses[] = {&CRC64Class, &CRC32Class, &CRC16Class};
  RegisterConsoleSafeClasses(kClasses);
}
