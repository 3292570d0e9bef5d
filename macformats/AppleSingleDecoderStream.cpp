// VTAppleSingleDec: class AppleSingleDecoderStream, a push decoder of
// AppleSingle and AppleDouble version 2. The program feeds the encoded
// bytes in chunks of any size (Write, or WriteBlock on the shared Buffer);
// the forks go into the destination file the constructor creates, and
// Finalize applies the name, Finder information, dates and comment.
//
// Entries are decoded in the order of their offsets in the stream: after
// the descriptor table, the next entry is the kept one with the smallest
// offset at or after the bytes consumed so far (gaps are skipped); an entry
// that starts before that point is never decoded.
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
#include "StringBytes.h"

namespace {

// The class's own codes.
constexpr RBInteger kCannotCreate = -1006;
constexpr RBInteger kDestinationExists = -1007;
constexpr RBInteger kNotAppleSingle = -2006;
constexpr RBInteger kBadVersion = -2007;
constexpr RBInteger kCannotFinalize = -2008;

struct DecoderData;
using DecoderStep = DecodingStep<DecoderData>;

struct DecoderData {
  REALobject destination;  // the file being written, locked; nil when the constructor failed
  DecoderStep step;
  RBInteger lastError;
  RBInteger failure;  // the first error that spoils the decode (kept: Finalize refuses after it)
  BlockStreamFields stream;
  uint8_t scratch[kAppleHeaderSize];  // the header or a descriptor, collected across calls
  RBInteger scratchCount;
  AppleHeader header;
  int32_t descriptorsLeft;
  AppleKeptEntries kept;
  uint64_t position;          // bytes of the stream consumed by sections and skipped gaps
  int current;                // index in kept of the entry being decoded
  uint64_t gapLeft;           // bytes to skip before it
  uint64_t entryLeft;         // bytes of it still to take
  uint64_t entryDone;         // bytes of it taken
  uint8_t name[kMacNameMax];  // the first 255 bytes of the name entry
  uint32_t nameLength;
  bool hasName;
  uint8_t comment[kAppleCommentApplied];  // the first 255 bytes of the comment entry
  uint32_t commentLength;
  uint8_t finderInfo[kFinderInfoSize];  // big-endian, zeros where the entry is absent or short
  uint8_t dates[kAppleDatesSize];       // AppleSingle epoch, zeros likewise
  MacFork dataFork;
  MacFork resourceFork;
  bool closed;
  bool wasAppleDouble;
};

extern REALclassDefinition DecoderClass;

DecoderData* Data(REALobject instance) { return static_cast<DecoderData*>(REALGetClassData(instance, &DecoderClass)); }

// ---- Steps ----

void Step_Header(DecoderData* d, const uint8_t* bytes, RBInteger count);
void Step_Table(DecoderData* d, const uint8_t* bytes, RBInteger count);
void Step_Gap(DecoderData* d, const uint8_t* bytes, RBInteger count);
void Step_Done(DecoderData*, const uint8_t*, RBInteger) {}

// Records a failure of a fork operation; a later success never hides it.
void NoteResult(DecoderData* d, int err) {
  if (err && !d->failure) d->failure = err;
  d->lastError = err ? err : d->failure;
}

void Stop(DecoderData* d, RBInteger code) {
  d->lastError = d->failure = code;
  d->step = Step_Done;
}

const AppleDescriptor& Current(const DecoderData* d) { return d->kept.entries[d->current]; }

// Chooses the next entry and hands it the rest of the chunk; Done when no
// kept entry with bytes starts at or after `position`.
void ChooseNext(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  int best = -1;
  for (int i = 0; i < d->kept.count; ++i) {
    const AppleDescriptor& e = d->kept.entries[i];
    if (e.length > 0 && e.offset >= d->position && (best < 0 || e.offset < d->kept.entries[best].offset)) best = i;
  }
  if (best < 0) {
    d->step = Step_Done;
    return;
  }
  d->current = best;
  d->gapLeft = Current(d).offset - d->position;
  d->step = Step_Gap;
  d->step(d, bytes, count);
}

// The current entry is complete: `entryDone` bytes of it were consumed.
void EntryComplete(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  d->position = Current(d).offset + d->entryDone;
  ChooseNext(d, bytes, count);
}

// Takes bytes of the current entry from the chunk, keeping those below
// `keep` in `into`; true once the entry is complete.
bool TakeEntry(DecoderData* d, uint8_t* into, uint64_t keep, const uint8_t** bytes, RBInteger* count) {
  const uint8_t* start = *bytes;
  bool whole = SkipBytes(&d->entryLeft, bytes, count);
  uint64_t n = static_cast<uint64_t>(*bytes - start);
  if (d->entryDone < keep) std::memcpy(into + d->entryDone, start, std::min(n, keep - d->entryDone));
  d->entryDone += n;
  return whole;
}

void Step_Name(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  if (!TakeEntry(d, d->name, sizeof d->name, &bytes, &count)) return;
  d->nameLength = static_cast<uint32_t>(std::min<uint64_t>(d->entryDone, sizeof d->name));
  d->hasName = true;
  EntryComplete(d, bytes, count);
}

void Step_Comment(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  if (!TakeEntry(d, d->comment, sizeof d->comment, &bytes, &count)) return;
  d->commentLength = static_cast<uint32_t>(std::min<uint64_t>(d->entryDone, sizeof d->comment));
  EntryComplete(d, bytes, count);
}

void Step_FinderInfo(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  if (TakeEntry(d, d->finderInfo, sizeof d->finderInfo, &bytes, &count)) EntryComplete(d, bytes, count);
}

void Step_Dates(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  if (TakeEntry(d, d->dates, sizeof d->dates, &bytes, &count)) EntryComplete(d, bytes, count);
}

// Data and resource fork entries: the bytes go straight to the open fork.
void Step_Fork(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  MacFork* fork = Current(d).id == kAppleEntryDataFork ? &d->dataFork : &d->resourceFork;
  const uint8_t* start = bytes;
  bool whole = SkipBytes(&d->entryLeft, &bytes, &count);
  uint64_t n = static_cast<uint64_t>(bytes - start);
  d->entryDone += n;
  if (n > 0 && *fork) NoteResult(d, MacFileAccess_WriteFork(*fork, start, n));
  if (!whole) return;
  if (*fork) NoteResult(d, MacFileAccess_CloseFork(fork));
  EntryComplete(d, bytes, count);
}

// Opens a fork of the destination for the current entry's bytes; a fork
// that cannot be opened leaves its code and drops the bytes.
void OpenFork(DecoderData* d, MacForkKind kind, MacFork* fork) {
  std::string path;
  int err = MacFileAccess_PathOf(d->destination, &path);
  if (*fork) err = MacFileAccess_CloseFork(fork);  // an entry of the same kind, given twice
  if (!err) err = MacFileAccess_OpenFork(path, kind, kMacWriteAccess, fork);
  if (err) NoteResult(d, err);
}

// Skips to the chosen entry, then sets up the step of its id.
void Step_Gap(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  if (!SkipBytes(&d->gapLeft, &bytes, &count)) return;
  const AppleDescriptor& e = Current(d);
  d->position = e.offset;
  d->entryDone = 0;
  d->entryLeft = e.length;
  switch (e.id) {
    case kAppleEntryDataFork:
      OpenFork(d, kMacDataFork, &d->dataFork);
      d->step = Step_Fork;
      break;
    case kAppleEntryResourceFork:
      OpenFork(d, kMacResourceFork, &d->resourceFork);
      d->step = Step_Fork;
      break;
    case kAppleEntryRealName:
      d->step = Step_Name;
      break;
    case kAppleEntryComment:
      d->step = Step_Comment;
      break;
    case kAppleEntryFileDates:
      // Read by its own length: a short entry never takes the next one's bytes.
      d->entryLeft = std::min<uint64_t>(e.length, sizeof d->dates);
      std::memset(d->dates, 0, sizeof d->dates);
      d->step = Step_Dates;
      break;
    default:  // kAppleEntryFinderInfo
      d->entryLeft = std::min<uint64_t>(e.length, sizeof d->finderInfo);
      std::memset(d->finderInfo, 0, sizeof d->finderInfo);
      d->step = Step_FinderInfo;
      break;
  }
  d->step(d, bytes, count);
}

void Step_Table(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  while (d->descriptorsLeft > 0) {
    const uint8_t* descriptor = CollectBytes(d->scratch, &d->scratchCount, kAppleDescriptorSize, &bytes, &count);
    if (!descriptor) return;
    AppleSingle_KeepDescriptor(&d->kept, descriptor);
    d->position += kAppleDescriptorSize;
    --d->descriptorsLeft;
  }
  if (!AppleSingle_FindEntry(d->kept, kAppleEntryRealName)) {
    Stop(d, kNotAppleSingle);
    return;
  }
  ChooseNext(d, bytes, count);
}

void Step_Header(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  const uint8_t* header = CollectBytes(d->scratch, &d->scratchCount, kAppleHeaderSize, &bytes, &count);
  if (!header) return;
  d->position = kAppleHeaderSize;
  switch (AppleSingle_ReadHeader(header, &d->header)) {
    case kAppleHeaderNotApple:
      Stop(d, kNotAppleSingle);
      return;
    case kAppleHeaderBadVersion:
      Stop(d, kBadVersion);
      return;
    case kAppleHeaderValid:
      break;
  }
  d->wasAppleDouble = d->header.isDouble;
  d->descriptorsLeft = std::max<int32_t>(d->header.entryCount, 0);
  d->step = Step_Table;
  d->step(d, bytes, count);
}

// ---- The class ----

void CloseForks(DecoderData* d) {
  if (d->dataFork) NoteResult(d, MacFileAccess_CloseFork(&d->dataFork));
  if (d->resourceFork) NoteResult(d, MacFileAccess_CloseFork(&d->resourceFork));
}

// Everything but the Buffer as after the constructor hook.
void Reset(DecoderData* d) {
  CloseForks(d);
  EUnlockObject(d->destination);
  BlockStreamFields stream = d->stream;
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->stream = stream;
  d->step = Step_Header;
}

void Decoder_Hook(REALobject instance) {
  DecoderData* d = Data(instance);
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  BlockStream_Init(&d->stream);
  d->step = Step_Header;
}

void Decoder_Destructor(REALobject instance) {
  DecoderData* d = Data(instance);
  CloseForks(d);
  EUnlockObject(d->destination);
  d->destination = nullptr;
  BlockStream_Release(&d->stream);
}

void Decoder_Constructor2(REALobject instance, REALobject destination, REALobject buffer) {
  DecoderData* d = Data(instance);
  Reset(d);
  BlockStream_SetBuffer(&d->stream, buffer);
  std::string path;
  RBInteger code = 0;
  const uint8_t none[4] = {0, 0, 0, 0};
  if (MacFileAccess_PathOf(destination, &path) != kMacNoError) {
    code = kCannotCreate;
  } else if (AppleSingle_OutputTaken(path)) {
    code = kDestinationExists;
  } else if (int err = MacFileAccess_CreateFile(path, none, none)) {
    code = err == kMacDuplicateName ? kDestinationExists : kCannotCreate;
  }
  if (code) {
    Stop(d, code);
    return;
  }
  ELockObject(destination);
  d->destination = destination;
}

void Decoder_Constructor1(REALobject instance, REALobject destination) {
  Decoder_Constructor2(instance, destination, nullptr);
}

void Decoder_Decode(REALobject instance, REALstring data) {
  DecoderData* d = Data(instance);
  BlockStream_Decode(d, d->step, data);
}

void Decoder_DecodeBlock(REALobject instance, RBInteger count) {
  DecoderData* d = Data(instance);
  BlockStream_DecodeBlock(d, d->step, &d->stream, count);
}

RBInteger Decoder_LastError(REALobject instance) { return Data(instance)->lastError; }

void Decoder_Close(REALobject instance) {
  DecoderData* d = Data(instance);
  CloseForks(d);
  d->step = Step_Done;
  d->closed = true;
}

// Applies the metadata the stream carried to the decoded file, then gives
// it its final name.
int Finalize(DecoderData* d, REALstring finalFileName) {
  std::string path;
  MacFileInfo info;
  int err = MacFileAccess_PathOf(d->destination, &path);
  if (!err) err = MacFileAccess_GetInfo(path, &info);
  if (err) return err;
  // Entries that were absent are applied as zeros.
  AppleSingle_RestoreFinderInfo(&info, d->finderInfo, sizeof d->finderInfo);
  AppleSingle_RestoreDates(&info, d->dates, sizeof d->dates);
  if (d->commentLength > 0 && (err = MacFileAccess_SetComment(path, d->comment, d->commentLength)) != 0) return err;
  if ((err = MacFileAccess_SetInfo(path, info)) != kMacNoError) return err;
  const ByteView name = StringBytes(finalFileName);
  return MacFileAccess_RenameFolderItem(d->destination, name.data(), name.size());
}

void Decoder_Finalize(REALobject instance, REALstring finalFileName) {
  DecoderData* d = Data(instance);
  if (!finalFileName || d->step != Step_Done || d->closed || d->failure || !d->destination) {
    d->lastError = kCannotFinalize;
    return;
  }
  d->lastError = Finalize(d, finalFileName);
}

REALobject Decoder_GetBuffer(REALobject instance, intptr_t) { return BlockStream_GetBuffer(&Data(instance)->stream); }
void Decoder_SetBuffer(REALobject instance, intptr_t, REALobject block) {
  BlockStream_SetBuffer(&Data(instance)->stream, block);
}

REALstring Decoder_GetOriginalName(REALobject instance, intptr_t) {
  DecoderData* d = Data(instance);
  return d->hasName ? EBuildString(d->name, d->nameLength) : nullptr;
}

RBBoolean Decoder_GetFileWasAppleDouble(REALobject instance, intptr_t) { return Data(instance)->wasAppleDouble; }

PluginPropertyRecord DecoderProperties[] = {
    {.name = "Buffer",
     .type = "MemoryBlock",
     .flags = kMemberFlags,
     .getter = ToProc(Decoder_GetBuffer),
     .setter = ToProc(Decoder_SetBuffer)},
    {.name = "OriginalName", .type = "String", .flags = kMemberFlags, .getter = ToProc(Decoder_GetOriginalName)},
    {.name = "FileWasAppleDouble",
     .type = "Boolean",
     .flags = kMemberFlags,
     .getter = ToProc(Decoder_GetFileWasAppleDouble)},
};

PluginMethodRecord DecoderMethods[] = {
    MethodRecord(Decoder_Constructor1, "Constructor(destination as FolderItem)"),
    MethodRecord(Decoder_Constructor2, "Constructor(destination as FolderItem,buffer as MemoryBlock)"),
    MethodRecord(Decoder_Decode, "Decode(buffer as String)"),
    MethodRecord(Decoder_Finalize, "Finalize(finalFileName as String)"),
    MethodRecord(Decoder_DecodeBlock, "DecodeBlock(count as Integer)"),
    MethodRecord(Decoder_Decode, "Write(data as String)"),
    MethodRecord(Decoder_DecodeBlock, "WriteBlock(count as Integer)"),
    MethodRecord(Decoder_LastError, "LastError() as Integer"),
    MethodRecord(Decoder_Close, "Close()"),
};

REALclassDefinition DecoderClass = {
    .version = kPluginVersion11,
    .name = "AppleSingleDecoderStream",
    .dataSize = sizeof(DecoderData),
    .constructor = Decoder_Hook,
    .destructor = Decoder_Destructor,
    .properties = DecoderProperties,
    .propertyCount = std::size(DecoderProperties),
    .methods = DecoderMethods,
    .methodCount = std::size(DecoderMethods),
    .interfaces = "IBinaryStreamWriter,IBlockWriter",
};

}  // namespace

void PluginEntry() {
  REALGetRBVersion();  // asked, not used: the class registers on every host
  ResetPropHelpers();
  if (!LoadEntryPoints(kBlockStreamEntries | kELockString | kMacFolderItemEntries)) return;
  static REALclassDefinition* const kClasses[] = {&DecoderClass};
  RegisterConsoleSafeClasses(kClasses);
}
