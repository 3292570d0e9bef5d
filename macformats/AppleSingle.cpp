// VTAppleSingle: class AppleSingle, which converts a whole file to
// AppleSingle or AppleDouble version 2 and back in one call, talking to the
// program through its events (OnWriteEncoded, OnStatus, OnNameIsKnown).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "AppleSingleFormat.h"
#include "HostTable.h"
#include "MacFolderItems.h"
#include "PluginFrame.h"
#include "PropHelpers.h"
#include "StringBytes.h"

namespace {

using WriteEncodedHandler = RBInteger (*)(REALobject instance, REALstring buffer, RBInteger count);
using StatusHandler = void (*)(REALobject instance, RBInteger value);
using NameIsKnownHandler = void (*)(REALobject instance, REALobject outFile, RBBoolean appleSingle);

struct AppleSingleData {
  WriteEncodedHandler onWriteEncoded;  // fetched by the constructor hook
  StatusHandler onStatus;
  NameIsKnownHandler onNameIsKnown;
  int32_t abortFlag;    // set by Abort, cleared when Encode or Decode starts
  REALobject location;  // the output file of a decode, locked
};

// Fork data moves in pieces of this size.
constexpr uint64_t kPieceSize = 1024;
// Results of the class's own.
constexpr int kEncodeAborted = 1;
constexpr int kNotAppleSingle = -1;
constexpr int kDecodeAborted = -2;

PluginEventRecord AppleEncodingEvents[] = {
    {.declaration = "OnWriteEncoded(buffer as String,count as Integer) as Integer"},
    {.declaration = "OnStatus(Value as Integer)"},
    {.declaration = "OnNameIsKnown(outFile as FolderItem,bAppleSingle as Boolean)"},
};

extern REALclassDefinition AppleSingleEncoder;

AppleSingleData* Data(REALobject instance) {
  return static_cast<AppleSingleData*>(REALGetClassData(instance, &AppleSingleEncoder));
}

// OnStatus, or nothing when the program implements none.
void Status(REALobject instance, RBInteger percent) {
  if (StatusHandler h = Data(instance)->onStatus) h(instance, percent);
}

// trunc(done x 100 / total); everything is done when there is nothing to do.
RBInteger Percent(uint64_t done, uint64_t total) {
  return total == 0 ? 100 : static_cast<RBInteger>(done * 100 / total);
}

// The first four bytes of the string as a four-character code, padded on
// the right with spaces.
void StringToOSType(REALstring s, uint8_t out[4]) {
  std::memset(out, ' ', 4);
  const ByteView bytes = StringBytes(s);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), 4));
}

// The forks a call has open; closed when the call returns.
struct OpenForks {
  MacFork fork[3] = {0, 0, 0};
  ~OpenForks() {
    for (MacFork& f : fork) {
      if (f) MacFileAccess_CloseFork(&f);
    }
  }
};

// ---- Encode ----

// Where the encoded bytes go: the output file, or OnWriteEncoded.
struct Sink {
  REALobject instance;
  MacFork out;  // 0: the event
};

int Emit(const Sink& sink, const uint8_t* bytes, uint64_t count) {
  if (sink.out) return MacFileAccess_WriteFork(sink.out, bytes, count);
  REALstring s = EBuildString(bytes, static_cast<RBInteger>(count));
  if (!s) return kMacIOError;
  Data(sink.instance)->onWriteEncoded(sink.instance, s, static_cast<RBInteger>(count));
  EUnlockString(s);
  return kMacNoError;
}

// Copies `length` bytes of a source fork in pieces, reporting progress
// after each; the copy ends with one empty piece. Stops early when the
// program aborts. A fork that ends before its length gives kMacEndOfFile.
int CopyForkOut(const Sink& sink, MacFork in, uint64_t length, uint64_t* done, uint64_t total) {
  uint8_t piece[kPieceSize];
  AppleSingleData* d = Data(sink.instance);
  for (uint64_t left = length;;) {
    if (d->abortFlag) return kMacNoError;
    uint64_t got = 0;
    if (left > 0) {
      int err = MacFileAccess_ReadFork(in, piece, std::min(left, kPieceSize), &got);
      if (err) return err;
      left -= got;
    }
    int err = Emit(sink, piece, got);
    if (err) return err;
    *done += got;
    Status(sink.instance, Percent(*done, total));
    if (got == 0) return kMacNoError;
  }
}

// Hands the header block to OnWriteEncoded piece by piece, the Finder
// information as two halves of 16 bytes, the comment only when there is one.
int EmitHeaderPieces(const Sink& sink, const AppleHeaderBlock& block) {
  for (int piece = kApplePieceHeader; piece < kApplePieceCount; ++piece) {
    uint32_t offset = 0, length = 0;
    AppleSingle_PieceOf(block, static_cast<AppleHeaderPiece>(piece), &offset, &length);
    if (piece == kApplePieceComment && length == 0) continue;
    uint32_t half = piece == kApplePieceFinderInfo ? length / 2 : length;
    for (uint32_t at = 0; at < length; at += half) {
      int err = Emit(sink, block.bytes + offset + at, half);
      if (err) return err;
    }
  }
  return kMacNoError;
}

int Encode(REALobject instance, REALobject fIn, REALobject fOut, bool single, REALstring sCreator,
           REALstring sFileType) {
  AppleSingleData* d = Data(instance);
  std::string inPath;
  MacFileInfo info;
  int err = MacFileAccess_PathOf(fIn, &inPath);
  if (!err) err = MacFileAccess_GetInfo(inPath, &info);
  if (err) return err;
  OpenForks forks;
  MacFork& dataFork = forks.fork[0];
  MacFork& resourceFork = forks.fork[1];
  MacFork& outFork = forks.fork[2];
  if (single && (err = MacFileAccess_OpenFork(inPath, kMacDataFork, kMacReadAccess, &dataFork)) != kMacNoError) {
    return err;
  }
  if ((err = MacFileAccess_OpenFork(inPath, kMacResourceFork, kMacReadAccess, &resourceFork)) != kMacNoError) {
    return err;
  }
  uint64_t dataLength = single ? info.dataForkLength : 0;
  uint64_t total = dataLength + info.resourceForkLength;
  AppleHeaderBlock block;
  err = AppleSingle_BuildHeaderBlock(info, single, info.resourceForkLength, dataLength, MacFileAccess_Now(), &block);
  if (err) return err;

  if (fOut) {
    std::string outPath;
    uint8_t type[4], creator[4];
    StringToOSType(sFileType, type);
    StringToOSType(sCreator, creator);
    if ((err = MacFileAccess_PathOf(fOut, &outPath)) != kMacNoError) return err;
    if (AppleSingle_OutputTaken(outPath)) return kMacDuplicateName;
    if ((err = MacFileAccess_CreateFile(outPath, type, creator)) != kMacNoError) return err;
    if ((err = MacFileAccess_OpenFork(outPath, kMacDataFork, kMacWriteAccess, &outFork)) != kMacNoError) return err;
    if ((err = MacFileAccess_WriteFork(outFork, block.bytes, block.length)) != kMacNoError) return err;
  } else if (d->onWriteEncoded) {
    if ((err = EmitHeaderPieces(Sink{instance, 0}, block)) != kMacNoError) return err;
  }

  if (fOut || d->onWriteEncoded) {
    Sink sink{instance, outFork};
    uint64_t done = 0;
    err = CopyForkOut(sink, resourceFork, info.resourceForkLength, &done, total);
    if (!err && single) err = CopyForkOut(sink, dataFork, dataLength, &done, total);
    if (!err && outFork) err = MacFileAccess_CloseFork(&outFork);
    if (err) return err;
  }
  if (d->abortFlag) return kEncodeAborted;
  Status(instance, 100);
  return kMacNoError;
}

// ---- Decode ----

// Reads up to `want` bytes of the input at `offset` into *got: fewer, or
// none, where the input ends. A read that fails gives its code.
int ReadAt(MacFork in, uint64_t offset, uint8_t* into, uint64_t want, uint64_t* got) {
  *got = 0;
  if (want == 0) return kMacNoError;
  int err = MacFileAccess_SetForkPosition(in, offset);
  if (!err) err = MacFileAccess_ReadForkFully(in, into, want, got);
  return err == kMacEndOfFile ? kMacNoError : err;
}

// Reads the header and the descriptor table; kNotAppleSingle when the
// input is not an AppleSingle or AppleDouble version 2 file with a name.
int ReadTable(MacFork in, AppleHeader* header, AppleKeptEntries* kept) {
  uint8_t head[kAppleHeaderSize];
  uint64_t got = 0;
  if (MacFileAccess_ReadForkFully(in, head, sizeof head, &got) != kMacNoError) return kNotAppleSingle;
  if (AppleSingle_ReadHeader(head, header) != kAppleHeaderValid || header->entryCount < 1) return kNotAppleSingle;
  kept->count = 0;
  uint8_t batch[64 * kAppleDescriptorSize];
  for (int left = header->entryCount; left > 0;) {
    int n = std::min(left, 64);
    if (MacFileAccess_ReadForkFully(in, batch, uint64_t(n) * kAppleDescriptorSize, &got) != kMacNoError) {
      return kNotAppleSingle;
    }
    for (int i = 0; i < n; ++i) AppleSingle_KeepDescriptor(kept, batch + i * kAppleDescriptorSize);
    left -= n;
  }
  return AppleSingle_FindEntry(*kept, kAppleEntryRealName) ? int{kMacNoError} : kNotAppleSingle;
}

// The output FolderItem for the name entry, offered to OnNameIsKnown; the
// program may put another one in place with SetLocation. Nil when there is
// none. The result is a failure to read the name.
int ChooseLocation(REALobject instance, REALobject f, MacFork in, const AppleDescriptor& name, bool appleSingle) {
  AppleSingleData* d = Data(instance);
  EUnlockObject(d->location);
  d->location = nullptr;
  uint8_t bytes[kAppleSingleNameMax];
  uint64_t got = 0;
  int err = ReadAt(in, name.offset, bytes, std::min<uint64_t>(name.length, sizeof bytes), &got);
  if (err) return err;
  d->location = MacFileAccess_SiblingFile(f, bytes, got, &err);
  if (NameIsKnownHandler h = d->onNameIsKnown) {
    REALobject shown = d->location;  // stays alive should the handler replace it
    ELockObject(shown);
    h(instance, shown, appleSingle);
    EUnlockObject(shown);
  }
  return kMacNoError;
}

// Copies a fork entry of the input into a fork of the output: pieces of
// 1024 bytes with a progress report after each, the rest without one.
// kDecodeAborted when the program aborts; kMacEndOfFile when the input ends
// within the entry.
int CopyForkIn(REALobject instance, MacFork in, const AppleDescriptor& entry, MacFork out, uint64_t* copied,
               uint64_t inputLength) {
  AppleSingleData* d = Data(instance);
  uint8_t piece[kPieceSize];
  int moved = MacFileAccess_SetForkPosition(in, entry.offset);
  if (moved && (moved != kMacEndOfFile || entry.length > 0)) return moved;
  for (uint64_t left = entry.length; left > 0;) {
    if (d->abortFlag) return kDecodeAborted;
    uint64_t want = std::min(left, kPieceSize), got = 0;
    int readErr = MacFileAccess_ReadForkFully(in, piece, want, &got);
    int err = MacFileAccess_WriteFork(out, piece, got);
    if (err) return err;
    if (readErr) return readErr;
    left -= got;
    *copied += got;
    if (want == kPieceSize && left > 0) Status(instance, Percent(*copied, inputLength));
  }
  return kMacNoError;
}

// Writes the entries of the input into the new file at `outPath`: the
// Finder information, dates and comment, the forks, then the metadata.
int DecodeInto(REALobject instance, MacFork in, const AppleKeptEntries& kept, uint64_t inputLength,
               const std::string& outPath) {
  MacFileInfo info;
  int err = MacFileAccess_GetInfo(outPath, &info);
  if (err) return err;
  uint8_t bytes[std::max(kFinderInfoSize, kAppleCommentApplied)];
  uint64_t got = 0;
  if (const AppleDescriptor* e = AppleSingle_FindEntry(kept, kAppleEntryFinderInfo)) {
    if ((err = ReadAt(in, e->offset, bytes, std::min<uint64_t>(e->length, kFinderInfoSize), &got)) != 0) return err;
    AppleSingle_RestoreFinderInfo(&info, bytes, got);
  }
  if (const AppleDescriptor* e = AppleSingle_FindEntry(kept, kAppleEntryFileDates)) {
    if ((err = ReadAt(in, e->offset, bytes, std::min<uint64_t>(e->length, kAppleDatesSize), &got)) != 0) return err;
    AppleSingle_RestoreDates(&info, bytes, got);
  }
  if (const AppleDescriptor* e = AppleSingle_FindEntry(kept, kAppleEntryComment); e && e->length > 0) {
    if ((err = ReadAt(in, e->offset, bytes, std::min<uint64_t>(e->length, kAppleCommentApplied), &got)) != 0) {
      return err;
    }
    if ((err = MacFileAccess_SetComment(outPath, bytes, got)) != kMacNoError) return err;
  }

  uint64_t copied = 0;
  for (int i = 0; i < kept.count; ++i) {
    const AppleDescriptor& e = kept.entries[i];
    if (e.id != kAppleEntryDataFork && e.id != kAppleEntryResourceFork) continue;
    MacFork out = 0;
    MacForkKind kind = e.id == kAppleEntryDataFork ? kMacDataFork : kMacResourceFork;
    if (MacFileAccess_OpenFork(outPath, kind, kMacWriteAccess, &out) != kMacNoError) return kNotAppleSingle;
    err = CopyForkIn(instance, in, e, out, &copied, inputLength);
    int closeErr = MacFileAccess_CloseFork(&out);
    if (err || closeErr) return err ? err : closeErr;
  }
  return MacFileAccess_SetInfo(outPath, info);
}

int Decode(REALobject instance, REALobject f) {
  AppleSingleData* d = Data(instance);
  std::string inPath;
  OpenForks forks;
  MacFork& in = forks.fork[0];
  int err = MacFileAccess_PathOf(f, &inPath);
  if (!err) err = MacFileAccess_OpenFork(inPath, kMacDataFork, kMacReadAccess, &in);
  if (err) return err;
  uint64_t inputLength = 0;
  if ((err = MacFileAccess_ForkLength(in, &inputLength)) != kMacNoError) return err;
  AppleHeader header;
  AppleKeptEntries kept;
  if ((err = ReadTable(in, &header, &kept)) != kMacNoError) return err;

  err = ChooseLocation(instance, f, in, *AppleSingle_FindEntry(kept, kAppleEntryRealName), !header.isDouble);
  if (err) return err;
  REALobject location = d->location;
  if (!location) return kMacBadName;
  ELockObject(location);  // for this call, whatever SetLocation does meanwhile
  std::string outPath;
  struct Release {
    REALobject o;
    ~Release() { EUnlockObject(o); }
  } release{location};
  if (MacFileAccess_PathOf(location, &outPath) != kMacNoError || AppleSingle_OutputTaken(outPath)) {
    return kNotAppleSingle;
  }
  // The file is written beside its place and takes its name when done. A
  // decode cut short by the end of the input or by Abort leaves what it
  // wrote; one that fails otherwise leaves nothing.
  const uint8_t unknown[4] = {'?', '?', '?', '?'};
  MacReplacement* replacement = nullptr;
  if (MacFileAccess_BeginReplace(outPath, false, unknown, unknown, &replacement) != kMacNoError) {
    return kNotAppleSingle;
  }
  err = DecodeInto(instance, in, kept, inputLength, MacFileAccess_ReplacementPath(replacement));
  if (err && err != kMacEndOfFile && err != kDecodeAborted) {
    MacFileAccess_AbandonReplace(replacement);  // the call fails with `err`
    return err;
  }
  int committed = MacFileAccess_CommitReplace(replacement);
  if (committed || err) return committed ? committed : err;
  Status(instance, 100);
  return kMacNoError;
}

// ---- The class ----

void AppleSingle_Hook(REALobject instance) {
  AppleSingleData* d = Data(instance);
  d->onWriteEncoded = reinterpret_cast<WriteEncodedHandler>(REALGetEventInstance(instance, &AppleEncodingEvents[0]));
  d->onStatus = reinterpret_cast<StatusHandler>(REALGetEventInstance(instance, &AppleEncodingEvents[1]));
  d->onNameIsKnown = reinterpret_cast<NameIsKnownHandler>(REALGetEventInstance(instance, &AppleEncodingEvents[2]));
  d->abortFlag = 0;
  d->location = nullptr;
}

void AppleSingle_Destructor(REALobject instance) {
  AppleSingleData* d = Data(instance);
  EUnlockObject(d->location);
  d->location = nullptr;
}

RBInteger AppleSingle_Encode(REALobject instance, REALobject fIn, REALobject fOut, RBBoolean bSingle,
                             REALstring sCreator, REALstring sFileType) {
  Data(instance)->abortFlag = 0;
  if (!fIn) return kMacFileNotFound;
  return Encode(instance, fIn, fOut, bSingle != 0, sCreator, sFileType);
}

RBInteger AppleSingle_Decode(REALobject instance, REALobject f) {
  Data(instance)->abortFlag = 0;
  if (!f) return kMacFileNotFound;
  return Decode(instance, f);
}

void AppleSingle_Abort(REALobject instance) { Data(instance)->abortFlag = 1; }

void AppleSingle_SetLocation(REALobject instance, REALobject f) {
  AppleSingleData* d = Data(instance);
  ELockObject(f);
  EUnlockObject(d->location);
  d->location = f;
}

PluginMethodRecord AppleEncodingMethods[] = {
    MethodRecord(AppleSingle_Encode,
                 "Encode(fIn as FolderItem,fOut as FolderItem,bSingle as Boolean,sCreator as String,sFileType as "
                 "String) as Integer"),
    MethodRecord(AppleSingle_Decode, "Decode(f as FolderItem) as Integer"),
    MethodRecord(AppleSingle_Abort, "Abort"),
    MethodRecord(AppleSingle_SetLocation, "SetLocation(f as FolderItem)"),
};

REALclassDefinition AppleSingleEncoder = {
    .version = kPluginVersion11,
    .name = "AppleSingle",
    .dataSize = sizeof(AppleSingleData),
    .constructor = AppleSingle_Hook,
    .destructor = AppleSingle_Destructor,
    .methods = AppleEncodingMethods,
    .methodCount = std::size(AppleEncodingMethods),
    .events = AppleEncodingEvents,
    .eventCount = std::size(AppleEncodingEvents),
};

}  // namespace

void PluginEntry() {
  if (!HostPassesVersionGate()) return;
  ResetPropHelpers();
  if (!LoadEntryPoints(kEBuildString | kEUnlockString | kEUnlockObject | kELockObject | kMacFolderItemEntries)) return;
  static REALclassDefinition* const kClasses[] = {&AppleSingleEncoder};
  RegisterConsoleSafeClasses(kClasses);
}
