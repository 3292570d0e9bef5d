// VTMacBinary: class MacBinary, the event-driven MacBinary engine. Its
// conversions do nothing (Encode and Decode return 0 and raise no event):
// the class exists so that programs written against it load and run;
// MacBinary conversion is offered by MacBinaryStream (VTAMacBinaryStream).
#include <iterator>

#include "HostTable.h"
#include "PluginFrame.h"

namespace {

struct MacBinaryData {
  REALproc onMacBinaryEncode;  // fetched by the constructor hook
  REALproc onMacBinaryDecode;
  REALproc onNameIsKnown;
  int32_t abortFlag;
  REALobject location;  // kept by SetLocation, locked
};

PluginEventRecord MacBinaryEvents[] = {
    {.declaration = "OnMacBinaryEncode(buffer as String,count as Integer) as Integer"},
    {.declaration = "OnMacBinaryDecode(count as Integer) as String"},
    {.declaration = "OnNameIsKnown(OutFile as FolderItem)"},
};

extern REALclassDefinition MacBinaryClass;
MacBinaryData* Data(REALobject o) { return static_cast<MacBinaryData*>(REALGetClassData(o, &MacBinaryClass)); }

void MacBinary_Hook(REALobject self) {
  // This engine asks for its handlers under the host entry "GetEventInstance".
  using GetEventInstanceProc = REALproc (*)(REALobject, PluginEventRecord*);
  auto get = reinterpret_cast<GetEventInstanceProc>(HCallResolver("GetEventInstance"));
  MacBinaryData* d = Data(self);
  d->onMacBinaryEncode = get ? get(self, &MacBinaryEvents[0]) : nullptr;
  d->onMacBinaryDecode = get ? get(self, &MacBinaryEvents[1]) : nullptr;
  d->onNameIsKnown = get ? get(self, &MacBinaryEvents[2]) : nullptr;
  d->abortFlag = 0;
  d->location = nullptr;
}

void MacBinary_Destructor(REALobject self) {
  MacBinaryData* d = Data(self);
  EUnlockObject(d->location);
  d->location = nullptr;
}

RBInteger MacBinary_Encode(REALobject, REALobject) { return 0; }
RBInteger MacBinary_Decode(REALobject, REALobject, RBBoolean) { return 0; }
void MacBinary_Abort(REALobject self) { Data(self)->abortFlag = 1; }

void MacBinary_SetLocation(REALobject self, REALobject f) {
  MacBinaryData* d = Data(self);
  ELockObject(f);
  EUnlockObject(d->location);
  d->location = f;
}

PluginMethodRecord MacBinaryMethods[] = {
    MethodRecord(MacBinary_Encode, "Encode(f as FolderItem) as Integer"),
    MethodRecord(MacBinary_Decode, "Decode(source as FolderItem,DefaultLocation as Boolean) as Integer"),
    MethodRecord(MacBinary_Abort, "Abort"),
    MethodRecord(MacBinary_SetLocation, "SetLocation(f as FolderItem)"),
};

REALclassDefinition MacBinaryClass = {
    .version = kPluginVersion11,
    .name = "MacBinary",
    .dataSize = sizeof(MacBinaryData),
    .constructor = MacBinary_Hook,
    .destructor = MacBinary_Destructor,
    .methods = MacBinaryMethods,
    .methodCount = std::size(MacBinaryMethods),
    .events = MacBinaryEvents,
    .eventCount = std::size(MacBinaryEvents),
};

}  // namespace

void PluginEntry() {
  if (!LoadEntryPoints(kEUnlockObject | kELockObject)) return;
  SetClassConsoleSafe(&MacBinaryClass);
  REALRegisterClass(&MacBinaryClass);
}
