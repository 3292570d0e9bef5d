// VTAppleSingleEnc: class AppleSingleEncoderStream, a pull encoder that
// delivers a file as AppleSingle or AppleDouble version 2 in the layout the
// AppleSingle engine writes: the header block, the resource fork, then (for
// AppleSingle) the data fork. The program pulls it with Read, ReadBlock into
// the shared Buffer, or ProcessBoundBlock into a bound IBlockWriter.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "AppleSingleFormat.h"
#include "BlockStream.h"
#include "HostTable.h"
#include "MacFolderItems.h"
#include "PluginFrame.h"
#include "PropHelpers.h"

namespace {

// The class's own codes.
constexpr RBInteger kNilFile = -1001;
// Returned for whatever keeps the resource fork from opening, in place of the file access code,
// and for AppleSingle as well as AppleDouble.
constexpr RBInteger kNoResourceFork = -1002;

struct EncoderData;
using EncoderStep = EncodingStep<EncoderData>;

// Cleared with memset by the hook and by each constructor call, so members must stay plain data
// for which zero is a valid empty state: no file, no open fork, no error.
struct EncoderData {
  REALobject file;  // the source file, locked
  EncoderStep step;
  RBInteger lastError;
  // Set once by a successful Start and left unchanged as bytes are delivered; stays zero when the
  // constructor fails.
  RBInteger length;  // bytes of the whole encoded stream
  BlockStreamFields stream;
  AppleHeaderBlock header;
  uint32_t headerDelivered;
  MacFork resourceFork;
  MacFork dataFork;
  // Counted down by DeliverFork. An AppleDouble stream leaves dataLeft at zero because its data
  // fork is never opened.
  uint64_t resourceLeft;  // fork bytes still to deliver
  uint64_t dataLeft;
};

// Declared ahead because Data needs its address, while the definition needs the functions that
// call Data.
extern REALclassDefinition EncoderClass;

EncoderData* Data(REALobject instance) { return static_cast<EncoderData*>(REALGetClassData(instance, &EncoderClass)); }

// ---- Steps ----

RBInteger Step_Done(EncoderData*, uint8_t*, RBInteger) { return 0; }

// May be called repeatedly: the tests skip forks never opened or already closed. This, like the
// choice of the next step, depends on a closed fork's handle reading as zero.
void CloseForks(EncoderData* d) {
  if (d->resourceFork) MacFileAccess_CloseFork(&d->resourceFork);
  if (d->dataFork) MacFileAccess_CloseFork(&d->dataFork);
}

// The stream ends here, with this code.
void Fail(EncoderData* d, RBInteger code) {
  d->lastError = code;
  CloseForks(d);
  d->step = Step_Done;
}

// Needed here because the resource fork step names this one as its successor.
RBInteger Step_DataFork(EncoderData* d, uint8_t* destination, RBInteger capacity);

// Delivers fork bytes, never more than the fork's length said; a fork that
// ends early or cannot be read ends the stream with its code.
RBInteger DeliverFork(EncoderData* d, uint8_t* destination, RBInteger capacity, MacFork* fork, uint64_t* left,
                      EncoderStep next) {
  uint64_t got = 0;
  // With 10 bytes left and a capacity of 4, successive full reads ask for 4, 4 and 2; the last
  // brings `left` to zero and moves to `next`.
  int err = MacFileAccess_ReadFork(*fork, destination, std::min<uint64_t>(capacity, *left), &got);
  *left -= got;
  // Tested before the count, so an error that comes with the last bytes is still recorded. The
  // bytes already read are returned either way.
  if (err) {
    Fail(d, err);
  } else if (*left == 0) {
    MacFileAccess_CloseFork(fork);
    d->step = next;
  }
  return static_cast<RBInteger>(got);
}

RBInteger Step_ResourceFork(EncoderData* d, uint8_t* destination, RBInteger capacity) {
  // The data fork is open here only for AppleSingle with a nonempty data fork; otherwise the
  // stream ends after this section.
  return DeliverFork(d, destination, capacity, &d->resourceFork, &d->resourceLeft,
                     d->dataFork ? Step_DataFork : Step_Done);
}

RBInteger Step_DataFork(EncoderData* d, uint8_t* destination, RBInteger capacity) {
  return DeliverFork(d, destination, capacity, &d->dataFork, &d->dataLeft,
                     d->resourceFork ? Step_ResourceFork : Step_Done);
}

// Can be spread over several calls: a block of 100 bytes pulled with a capacity of 64 goes out as
// 64, then 36.
RBInteger Step_Header(EncoderData* d, uint8_t* destination, RBInteger capacity) {
  uint32_t n = static_cast<uint32_t>(std::min<RBInteger>(capacity, d->header.length - d->headerDelivered));
  std::memcpy(destination, d->header.bytes + d->headerDelivered, n);
  d->headerDelivered += n;
  if (d->headerDelivered == d->header.length) {
    // Start has already closed empty forks, so they are passed over here. With both closed, the
    // header is the whole stream.
    d->step = d->resourceFork ? Step_ResourceFork : d->dataFork ? Step_DataFork : Step_Done;
  }
  return n;
}

// What the current section can still deliver.
RBInteger Deliverable(const EncoderData* d) {
  // The step pointer itself tells which section is current. The answer stops at that section's
  // end: with 30 header bytes left and a 500-byte resource fork, it is 30.
  if (d->step == Step_Header) return d->header.length - d->headerDelivered;
  if (d->step == Step_ResourceFork) return static_cast<RBInteger>(d->resourceLeft);
  if (d->step == Step_DataFork) return static_cast<RBInteger>(d->dataLeft);
  return 0;
}

// ---- The class ----

void Encoder_Hook(REALobject instance) {
  EncoderData* d = Data(instance);
  // Must come before BlockStream_Init, or it would wipe the fields that call sets up.
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  BlockStream_Init(&d->stream);
  // An instance whose constructor has not run therefore reports EOF and delivers nothing.
  d->step = Step_Done;
}

// Leaves the file locked and keeps Length and LastError; the lock goes with the destructor or the
// next constructor call.
void Encoder_Close(REALobject instance) {
  EncoderData* d = Data(instance);
  CloseForks(d);
  d->step = Step_Done;
}

void Encoder_Destructor(REALobject instance) {
  EncoderData* d = Data(instance);
  EUnlockObject(d->file);
  d->file = nullptr;
  BlockStream_Release(&d->stream);
  Encoder_Close(instance);
}

// Opens the source and prepares the header block; a failure ends the
// stream with its code.
RBInteger Start(EncoderData* d, bool appleDouble) {
  std::string path;
  MacFileInfo info;
  int err = MacFileAccess_PathOf(d->file, &path);
  if (!err) err = MacFileAccess_GetInfo(path, &info);
  // An open data fork is what marks the stream as AppleSingle from here on.
  if (!appleDouble && !err) err = MacFileAccess_OpenFork(path, kMacDataFork, kMacReadAccess, &d->dataFork);
  if (!err && d->dataFork) err = MacFileAccess_ForkLength(d->dataFork, &d->dataLeft);
  if (err) return err;
  // On this and later failures the forks already open stay open; the constructor's call to Fail
  // closes them.
  if (MacFileAccess_OpenFork(path, kMacResourceFork, kMacReadAccess, &d->resourceFork) != kMacNoError) {
    return kNoResourceFork;
  }
  if ((err = MacFileAccess_ForkLength(d->resourceFork, &d->resourceLeft)) != kMacNoError) return err;
  // Must run before the empty forks are closed: the second argument is read from the data fork
  // handle, and closing an empty data fork first would make AppleSingle look like AppleDouble.
  err = AppleSingle_BuildHeaderBlock(info, d->dataFork != 0, d->resourceLeft, d->dataLeft, MacFileAccess_Now(),
                                     &d->header);
  if (err) return err;
  // Taken now because both counters fall during delivery. A 100-byte header with forks of 40 and
  // 1000 bytes gives 1140.
  d->length = static_cast<RBInteger>(d->header.length + d->resourceLeft + d->dataLeft);
  // A fork step with nothing left would return zero bytes while EOF was still false, so empty
  // forks get no step.
  if (d->resourceLeft == 0) MacFileAccess_CloseFork(&d->resourceFork);
  if (d->dataLeft == 0 && d->dataFork) MacFileAccess_CloseFork(&d->dataFork);
  d->step = Step_Header;
  return kMacNoError;
}

void Encoder_Constructor3(REALobject instance, REALobject f, RBBoolean appleDouble, REALobject buffer) {
  EncoderData* d = Data(instance);
  // A constructor called again starts afresh.
  CloseForks(d);
  // The old file must be unlocked before the memset clears the only reference to it.
  EUnlockObject(d->file);
  // Carried across the memset so the stream fields, initialised once by the hook, are not lost.
  BlockStreamFields stream = d->stream;
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->stream = stream;
  d->step = Step_Done;

  BlockStream_SetBuffer(&d->stream, buffer);
  ELockObject(f);
  d->file = f;
  if (!f) {
    d->lastError = kNilFile;
    return;
  }
  if (RBInteger err = Start(d, appleDouble != 0)) {
    Fail(d, err);
    d->length = 0;
  }
}

void Encoder_Constructor1(REALobject instance, REALobject f) { Encoder_Constructor3(instance, f, false, nullptr); }
void Encoder_Constructor2(REALobject instance, REALobject f, RBBoolean appleDouble) {
  Encoder_Constructor3(instance, f, appleDouble, nullptr);
}

// Deliverable is worked out before the call, so it describes the section in which the read starts.
REALstring Encoder_Read(REALobject instance, RBInteger count) {
  EncoderData* d = Data(instance);
  return BlockStream_Read(d, d->step, count, Deliverable(d));
}

RBInteger Encoder_ReadBlock(REALobject instance) {
  EncoderData* d = Data(instance);
  return BlockStream_EncodeBlock(d, d->step, &d->stream);
}

// Turns true with the last byte delivered, without an extra empty read. It is also true after a
// failure or Close, so LastError is needed to tell a complete stream from a broken one.
RBBoolean Encoder_EOF(REALobject instance) { return Data(instance)->step == Step_Done; }
RBInteger Encoder_LastError(REALobject instance) { return Data(instance)->lastError; }

void Encoder_Bind(REALobject instance, REALobject writer) { BlockStream_Bind(&Data(instance)->stream, writer); }

void Encoder_ProcessBoundBlock(REALobject instance) {
  EncoderData* d = Data(instance);
  BlockStream_ProcessBoundBlock(d, d->step, &d->stream);
}

// The total size, not what remains.
RBInteger Encoder_GetLength(REALobject instance, intptr_t) { return Data(instance)->length; }
REALobject Encoder_GetBuffer(REALobject instance, intptr_t) { return BlockStream_GetBuffer(&Data(instance)->stream); }
void Encoder_SetBuffer(REALobject instance, intptr_t, REALobject block) {
  BlockStream_SetBuffer(&Data(instance)->stream, block);
}

PluginPropertyRecord EncoderProperties[] = {
    {.name = "Length", .type = "Integer", .flags = kMemberFlags, .getter = ToProc(Encoder_GetLength)},
    {.name = "Buffer",
     .type = "MemoryBlock",
     .flags = kMemberFlags,
     .getter = ToProc(Encoder_GetBuffer),
     .setter = ToProc(Encoder_SetBuffer)},
};

// Encode and Read share one function, as do EncodeBlock and ReadBlock, so a change to either
// name's behaviour affects both.
PluginMethodRecord EncoderMethods[] = {
    MethodRecord(Encoder_Constructor1, "Constructor(f as FolderItem)"),
    MethodRecord(Encoder_Constructor2, "Constructor(f as FolderItem,appleDouble as Boolean)"),
    MethodRecord(Encoder_Constructor3, "Constructor(f as FolderItem,appleDouble as Boolean,buffer as MemoryBlock)"),
    MethodRecord(Encoder_Read, "Encode(count as Integer) as String"),
    MethodRecord(Encoder_ReadBlock, "EncodeBlock() as Integer"),
    MethodRecord(Encoder_EOF, "EOF() as Boolean"),
    MethodRecord(Encoder_Read, "Read(count as Integer) as String"),
    MethodRecord(Encoder_ReadBlock, "ReadBlock() as Integer"),
    MethodRecord(Encoder_LastError, "LastError() as Integer"),
    MethodRecord(Encoder_Close, "Close()"),
    MethodRecord(Encoder_Bind, "Bind(writer as IBlockWriter)"),
    MethodRecord(Encoder_ProcessBoundBlock, "ProcessBoundBlock()"),
};

REALclassDefinition EncoderClass = {
    .version = kPluginVersion11,
    .name = "AppleSingleEncoderStream",
    .dataSize = sizeof(EncoderData),
    .constructor = Encoder_Hook,
    .destructor = Encoder_Destructor,
    .properties = EncoderProperties,
    .propertyCount = std::size(EncoderProperties),
    .methods = EncoderMethods,
    .methodCount = std::size(EncoderMethods),
    .interfaces = "IBinaryStreamReader,IBlockReader",
};

}  // namespace

void PluginEntry() {
  REALGetRBVersion();  // asked, not used: the class registers on every host
  ResetPropHelpers();
  // If the entry points cannot be loaded, the class is not registered at all.
  if (!LoadEntryPoints(kBlockStreamEntries | kELockString | kMacFolderItemEntries)) return;
  static REALclassDefinition* const kClasses[] = {&EncoderClass};
  RegisterConsoleSafeClasses(kClasses);
}
