// The class records of the CRC deliverables: CRC64, CRC32 and CRC16 in
// VTChecksums, CRC1, CRC3 and CRC8 in VTChecksumsUncommon.
#pragma once

#include "PluginSDK.h"

extern REALclassDefinition CRC64Class;
extern REALclassDefinition CRC32Class;
extern REALclassDefinition CRC16Class;

extern REALclassDefinition CRC1Class;
extern REALclassDefinition CRC3Class;
extern REALclassDefinition CRC8Class;
