// VTBinHexEnc: class BinHexEncoderStream, a pull encoder that delivers a file
// as BinHex 4.0 text, byte for byte the text of the BinHex engine: through
// Read/Encode, into its Buffer with ReadBlock/EncodeBlock, or into a bound
// IBlockWriter with ProcessBoundBlock.
//
// Each step encodes one read of the current fork into the waiting text when
// none is waiting, and delivers from it. A source that cannot be read ends
// the stream with its error code in LastError.
#include <cstring>
#include <iterator>
#include <string>

#include "BinHexCodec.h"
#include "BlockStream.h"
#include "HostTable.h"
#include "MacFolderItems.h"
#include "PluginFrame.h"
#include "PropHelpers.h"

namespace {

constexpr RBInteger kNilSource = -1001;
constexpr size_t kForkRead = 4096;

// What the record keeps on the heap.
struct EncoderState {
  std::string path;
  std::string text;  // encoded text not yet delivered, from `delivered` on
  size_t delivered = 0;
  HqxWriter writer{};
  uint8_t forkBuffer[kForkRead];
};

struct BinHexEncoderStreamData;
using Step = EncodingStep<BinHexEncoderStreamData>;

struct BinHexEncoderStreamData {
  REALobject file;
  Step encodingStep;
  MacFork resourceFork, dataFork;
  RBInteger lastError;
  uint64_t resourceRead, dataRead;
  uint64_t resourceLength, dataLength;
  BlockStreamFields stream;  // Buffer and bound writer
  EncoderState* state;
};

extern REALclassDefinition BinHexEncoderStreamClass;
BinHexEncoderStreamData* Data(REALobject o) {
  return static_cast<BinHexEncoderStreamData*>(REALGetClassData(o, &BinHexEncoderStreamClass));
}

RBInteger Waiting(const BinHexEncoderStreamData* d) {
  return static_cast<RBInteger>(d->state->text.size() - d->state->delivered);
}

// Copies up to `capacity` bytes of the waiting text.
RBInteger DeliverText(BinHexEncoderStreamData* d, uint8_t* destination, RBInteger capacity) {
  EncoderState* s = d->state;
  RBInteger n = std::min(capacity, Waiting(d));
  if (n <= 0) return 0;
  std::memcpy(destination, s->text.data() + s->delivered, static_cast<size_t>(n));
  s->delivered += static_cast<size_t>(n);
  if (s->delivered == s->text.size()) {
    s->text.clear();
    s->delivered = 0;
  }
  return n;
}

void CloseForks(BinHexEncoderStreamData* d) {
  if (d->dataFork) MacFileAccess_CloseFork(&d->dataFork);
  if (d->resourceFork) MacFileAccess_CloseFork(&d->resourceFork);
}

RBInteger Step_Done(BinHexEncoderStreamData*, uint8_t*, RBInteger) { return 0; }

// Ends the stream with an error: nothing more is delivered.
void Fail(BinHexEncoderStreamData* d, RBInteger err) {
  d->lastError = err;
  CloseForks(d);
  d->state->text.clear();
  d->state->delivered = 0;
  d->encodingStep = Step_Done;
}

// Encodes the next read of a fork when no text is waiting; at the fork's end
// closes it and writes its CRC (and, for the last fork, the end of the text).
void EncodeForkRead(BinHexEncoderStreamData* d, MacFork* fork, uint64_t* read, uint64_t length, bool last) {
  if (Waiting(d) > 0 || !*fork) return;
  EncoderState* s = d->state;
  uint64_t want = std::min<uint64_t>(length - *read, kForkRead), got = 0;
  if (want > 0) {
    int err = MacFileAccess_ReadFork(*fork, s->forkBuffer, want, &got);
    if (err) return Fail(d, err);
    HqxWriter_Write(&s->writer, s->forkBuffer, got, &s->text);
    *read += got;
  }
  if (*read < length) return;
  MacFileAccess_CloseFork(fork);
  HqxWriter_EndSection(&s->writer, &s->text);
  if (last) HqxWriter_Finish(&s->writer, &s->text);
}

RBInteger Step_ResourceFork(BinHexEncoderStreamData* d, uint8_t* destination, RBInteger capacity) {
  EncodeForkRead(d, &d->resourceFork, &d->resourceRead, d->resourceLength, true);
  RBInteger n = DeliverText(d, destination, capacity);
  if (Waiting(d) == 0 && !d->resourceFork) d->encodingStep = Step_Done;
  return n;
}

RBInteger Step_DataFork(BinHexEncoderStreamData* d, uint8_t* destination, RBInteger capacity) {
  EncodeForkRead(d, &d->dataFork, &d->dataRead, d->dataLength, false);
  RBInteger n = DeliverText(d, destination, capacity);
  if (Waiting(d) == 0 && !d->dataFork && d->encodingStep == Step_DataFork) d->encodingStep = Step_ResourceFork;
  return n;
}

RBInteger Step_Header(BinHexEncoderStreamData* d, uint8_t* destination, RBInteger capacity) {
  RBInteger n = DeliverText(d, destination, capacity);
  if (Waiting(d) == 0) d->encodingStep = Step_DataFork;
  return n;
}

// Runs the steps until text is waiting or the stream has ended, so that a
// read delivers something whenever anything is left.
void Prepare(BinHexEncoderStreamData* d) {
  while (Waiting(d) == 0 && d->encodingStep != Step_Done) d->encodingStep(d, nullptr, 0);
}

// ---- Methods ----

void BinHexEncoderStream_Close(REALobject self) {
  BinHexEncoderStreamData* d = Data(self);
  CloseForks(d);
  d->state->text.clear();
  d->state->delivered = 0;
  d->encodingStep = Step_Done;
}

void BinHexEncoderStream_DefaultConstructor(REALobject self) {
  BinHexEncoderStreamData* d = Data(self);
  d->file = nullptr;
  d->encodingStep = Step_Done;
  d->resourceFork = d->dataFork = 0;
  d->lastError = 0;
  d->resourceRead = d->dataRead = d->resourceLength = d->dataLength = 0;
  BlockStream_Init(&d->stream);
  d->state = new EncoderState;
}

void BinHexEncoderStream_Destructor(REALobject self) {
  BinHexEncoderStreamData* d = Data(self);
  EUnlockObject(d->file);
  d->file = nullptr;
  BlockStream_Release(&d->stream);
  BinHexEncoderStream_Close(self);
  delete d->state;
  d->state = nullptr;
}

void BinHexEncoderStream_Constructor2(REALobject self, REALobject f, REALobject buffer) {
  BinHexEncoderStreamData* d = Data(self);
  BinHexEncoderStream_Close(self);  // a second constructor call starts afresh
  BlockStream_SetBuffer(&d->stream, buffer);
  ELockObject(f);
  EUnlockObject(d->file);
  d->file = f;
  d->lastError = 0;
  d->resourceRead = d->dataRead = d->resourceLength = d->dataLength = 0;
  if (!f) {
    d->lastError = kNilSource;
    return;
  }
  EncoderState* s = d->state;
  MacFileInfo info;
  uint8_t header[kBinHexHeaderMax];
  size_t headerLength = 0;
  int err = MacFileAccess_PathOf(f, &s->path);
  if (!err) err = MacFileAccess_GetInfo(s->path, &info);
  if (!err) err = BinHex_BuildHeader(info, header, &headerLength);
  if (!err) err = MacFileAccess_OpenFork(s->path, kMacDataFork, kMacReadAccess, &d->dataFork);
  if (!err) err = MacFileAccess_OpenFork(s->path, kMacResourceFork, kMacReadAccess, &d->resourceFork);
  if (err) return Fail(d, err);
  d->dataLength = info.dataForkLength;
  d->resourceLength = info.resourceForkLength;
  HqxWriter_Begin(&s->writer, header, headerLength, &s->text);
  d->encodingStep = Step_Header;
}

void BinHexEncoderStream_Constructor(REALobject self, REALobject f) {
  BinHexEncoderStream_Constructor2(self, f, nullptr);
}

REALstring BinHexEncoderStream_Encode(REALobject self, RBInteger count) {
  BinHexEncoderStreamData* d = Data(self);
  if (count > 0) Prepare(d);
  return BlockStream_Read(d, d->encodingStep, count, Waiting(d));
}

RBInteger BinHexEncoderStream_EncodeBlock(REALobject self) {
  BinHexEncoderStreamData* d = Data(self);
  Prepare(d);
  return BlockStream_EncodeBlock(d, d->encodingStep, &d->stream);
}

void BinHexEncoderStream_ProcessBlock(REALobject self) {
  BinHexEncoderStreamData* d = Data(self);
  Prepare(d);
  BlockStream_ProcessBoundBlock(d, d->encodingStep, &d->stream);
}

RBBoolean BinHexEncoderStream_EOF(REALobject self) { return Data(self)->encodingStep == Step_Done; }
RBInteger BinHexEncoderStream_LastError(REALobject self) { return Data(self)->lastError; }
void BinHexEncoderStream_Bind(REALobject self, REALobject writer) { BlockStream_Bind(&Data(self)->stream, writer); }
REALobject BinHexEncoderStream_GetBuffer(REALobject self, intptr_t) {
  return BlockStream_GetBuffer(&Data(self)->stream);
}
void BinHexEncoderStream_SetBuffer(REALobject self, intptr_t, REALobject block) {
  BlockStream_SetBuffer(&Data(self)->stream, block);
}

PluginPropertyRecord BinHexEncoderStreamProperties[] = {
    {.name = "Buffer",
     .type = "MemoryBlock",
     .flags = kMemberFlags,
     .getter = ToProc(BinHexEncoderStream_GetBuffer),
     .setter = ToProc(BinHexEncoderStream_SetBuffer)},
};

PluginMethodRecord BinHexEncoderStreamMethods[] = {
    MethodRecord(BinHexEncoderStream_Constructor, "Constructor(f as FolderItem)"),
    MethodRecord(BinHexEncoderStream_Constructor2, "Constructor(f as FolderItem,buffer as MemoryBlock)"),
    MethodRecord(BinHexEncoderStream_Encode, "Encode(count as Integer) as String"),
    MethodRecord(BinHexEncoderStream_EncodeBlock, "EncodeBlock() as Integer"),
    MethodRecord(BinHexEncoderStream_EOF, "EOF() as Boolean"),
    MethodRecord(BinHexEncoderStream_Encode, "Read(count as Integer) as String"),
    MethodRecord(BinHexEncoderStream_EncodeBlock, "ReadBlock() as Integer"),
    MethodRecord(BinHexEncoderStream_LastError, "LastError() as Integer"),
    MethodRecord(BinHexEncoderStream_Close, "Close()"),
    MethodRecord(BinHexEncoderStream_Bind, "Bind(writer as IBlockWriter)"),
    MethodRecord(BinHexEncoderStream_ProcessBlock, "ProcessBoundBlock()"),
};

REALclassDefinition BinHexEncoderStreamClass = {
    .version = kPluginVersion11,
    .name = "BinHexEncoderStream",
    .dataSize = sizeof(BinHexEncoderStreamData),
    .constructor = BinHexEncoderStream_DefaultConstructor,
    .destructor = BinHexEncoderStream_Destructor,
    .properties = BinHexEncoderStreamProperties,
    .propertyCount = std::size(BinHexEncoderStreamProperties),
    .methods = BinHexEncoderStreamMethods,
    .methodCount = std::size(BinHexEncoderStreamMethods),
    .interfaces = "IBinaryStreamReader,IBlockReader",
};

}  // namespace

void PluginEntry() {
  REALGetRBVersion();  // asked, as every host is served
  ResetPropHelpers();
  if (!LoadEntryPoints(kBlockStreamEntries | kELockString | kMacFolderItemEntries)) return;
  SetClassConsoleSafe(&BinHexEncoderStreamClass);
  REALRegisterClass(&BinHexEncoderStreamClass);
}
