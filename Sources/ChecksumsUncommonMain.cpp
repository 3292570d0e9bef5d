// VTChecksumsUncommon: the classes CRC1, CRC3 and CRC8, registered on every
// host.
#include "Checksums/ChecksumClasses.h"
#include "HostTable.h"
#include "MemoryBlocks.h"
#include "PluginFrame.h"

void PluginEntry() {
  ResetMemoryBlockCaches();
  if (!LoadEntryPoints(0)) return;
  static REALclassDefinition* const kClasses[] = {&CRC1Class, &CRC3Class, &CRC8Class};
  RegisterConsoleSafeClasses(kClasses);
}
