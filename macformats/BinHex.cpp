// VTBinHex: class BinHex, the BinHex 4.0 engine. Encode turns a file (name,
// type, creator, Finder flags, both forks) into BinHex text handed out
// through the OnHqxEncode event or an IStreamWriter; Decode reads the text
// through the OnHqxDecode event or an IStreamReader and writes the file into
// a folder, under the header's name or the one OnNameIsKnown chooses.
//
// A decoded file is written beside its final place and put there only once
// every CRC has been verified, so a failed decode never leaves a partial
// file nor loses the file it would have replaced.
#include <iterator>
#include <string>
#include <vector>

#include "BinHexCodec.h"
#include "HostStreams.h"
#include "HostTable.h"
#include "MacFolderItems.h"
#include "PluginFrame.h"
#include "PropHelpers.h"
#include "StringBytes.h"

namespace {

using EncodeHandler = RBInteger (*)(REALobject, REALstring, RBInteger);
using DecodeHandler = REALstring (*)(REALobject, RBInteger);
using NameHandler = REALobject (*)(REALobject, REALstring);

struct BinHexData {
  EncodeHandler encodeEvent;  // fetched by the constructor hook; null when not implemented
  DecodeHandler decodeEvent;
  NameHandler nameEvent;
  RBBoolean resourceForkWasSkipped;  // Linux writes both forks: always false
  int32_t abortRequested;
  RBInteger lastError;  // the event forms' last-error answer, full width
};

constexpr RBInteger kNoHandler = -44;
constexpr RBInteger kNilFile = -43;
constexpr RBInteger kNilDestination = -500;
constexpr RBInteger kAborted = -100;
constexpr RBInteger kNoStreamMethod = -143;
constexpr RBInteger kTextPiece = 4096;  // text handed out, and asked for, at a time
constexpr size_t kForkChunk = size_t{1} << 16;
constexpr uint16_t kFinderFlagInited = 0x0100;  // cleared on a decoded file

PluginEventRecord BinHexEvents[] = {
    {.declaration = "OnHqxEncode(buffer as String,count as Integer) as Integer"},
    {.declaration = "OnHqxDecode(count as Integer) as String"},
    {.declaration = "OnNameIsKnown(name as String) as FolderItem"},
};

extern REALclassDefinition HQXCoder;
BinHexData* Data(REALobject o) { return static_cast<BinHexData*>(REALGetClassData(o, &HQXCoder)); }

// Codes travel as signed 16-bit values; an answer whose low 16 bits are 0
// still stops the work, and is then passed on whole so that it never reads
// as success.
RBInteger BinHexCode(RBInteger v) {
  auto low = static_cast<int16_t>(v);
  return low != 0 ? low : v;
}

// ---- Where the text goes ----

struct TextSink {
  // Hands one piece of text out and answers the last-error question.
  RBInteger (*write)(TextSink* sink, const char* text, size_t length);
  REALobject target;  // the BinHex object or the writer
  StreamWriteProc writeMethod;
  StreamLastErrorProc lastErrorMethod;
};

RBInteger EventWrite(TextSink* sink, const char* text, size_t length) {
  BinHexData* d = Data(sink->target);
  REALstring s = EBuildString(text, static_cast<RBInteger>(length));
  d->lastError = d->encodeEvent(sink->target, s, static_cast<RBInteger>(length));
  EUnlockString(s);
  return d->lastError;
}

RBInteger StreamWrite(TextSink* sink, const char* text, size_t length) {
  WriteToStream(sink->target, sink->writeMethod, text, length);
  return sink->lastErrorMethod(sink->target);
}

// Hands out full pieces of text, keeping the rest; all of it when `all`.
RBInteger Deliver(TextSink* sink, std::string* text, bool all) {
  size_t sent = 0;
  RBInteger err = 0;
  while (!err && (text->size() - sent > static_cast<size_t>(kTextPiece) || (all && sent < text->size()))) {
    size_t n = std::min(text->size() - sent, static_cast<size_t>(kTextPiece));
    err = sink->write(sink, text->data() + sent, n);
    sent += n;
  }
  text->erase(0, sent);
  return err ? BinHexCode(err) : 0;
}

// One fork: its bytes, then its CRC.
RBInteger EncodeFork(const std::string& path, MacForkKind kind, uint64_t length, HqxWriter* w, std::string* text,
                     TextSink* sink) {
  MacFork fork = 0;
  RBInteger err = MacFileAccess_OpenFork(path, kind, kMacReadAccess, &fork);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kForkChunk)));
  for (uint64_t left = length; !err && left > 0;) {
    uint64_t got = 0, want = std::min<uint64_t>(left, chunk.size());
    err = MacFileAccess_ReadForkFully(fork, chunk.data(), want, &got);
    if (err) break;
    HqxWriter_Write(w, chunk.data(), want, text);
    left -= want;
    err = Deliver(sink, text, false);
  }
  if (fork) MacFileAccess_CloseFork(&fork);
  if (!err) HqxWriter_EndSection(w, text);
  return err;
}

RBInteger HQXEncode(REALobject f, TextSink* sink) {
  std::string path;
  MacFileInfo info;
  RBInteger err = MacFileAccess_PathOf(f, &path);
  if (!err) err = MacFileAccess_GetInfo(path, &info);
  uint8_t header[kBinHexHeaderMax];
  size_t headerLength = 0;
  if (!err) err = BinHex_BuildHeader(info, header, &headerLength);
  if (err) return err;
  std::string text;
  HqxWriter w;
  HqxWriter_Begin(&w, header, headerLength, &text);
  err = EncodeFork(path, kMacDataFork, info.dataForkLength, &w, &text, sink);
  if (!err) err = EncodeFork(path, kMacResourceFork, info.resourceForkLength, &w, &text, sink);
  if (err) return err;
  HqxWriter_Finish(&w, &text);
  return Deliver(sink, &text, true);
}

// ---- Where the text comes from ----

struct TextSource {
  REALobject target;          // the BinHex object or the reader
  StreamReadProc readMethod;  // null: the OnHqxDecode event
  StreamLastErrorProc lastErrorMethod;
};

int64_t FillText(void* user, std::string* text) {
  auto* src = static_cast<TextSource*>(user);
  REALstring s = src->readMethod ? src->readMethod(src->target, kTextPiece)
                                 : Data(src->target)->decodeEvent(src->target, kTextPiece);
  text->assign(StringBytes(s).chars());  // all of it, however long the answer
  EUnlockString(s);
  RBInteger err = src->readMethod ? src->lastErrorMethod(src->target) : Data(src->target)->lastError;
  if (err == kMacEndOfFile) err = 0;
  return err ? BinHexCode(err) : 0;
}

struct DecodeRequest {
  REALobject self;
  REALobject destination;
  bool mayReplace, verify, nameEvent;
};

// The file the header names: inside destination, or the one OnNameIsKnown
// chooses.
RBInteger OutputPath(const DecodeRequest& q, const uint8_t* name, size_t nameLength, std::string* path) {
  BinHexData* d = Data(q.self);
  if (q.nameEvent) {
    if (!d->nameEvent) return kNoHandler;
    REALstring s = EBuildString(name, static_cast<RBInteger>(nameLength));
    REALobject f = d->nameEvent(q.self, s);
    EUnlockString(s);
    if (!f) return kNoHandler;
    RBInteger err = MacFileAccess_PathOf(f, path);
    EUnlockObject(f);
    if (d->abortRequested) return kAborted;
    return err;
  }
  std::string folder, leaf;
  RBInteger err = MacFileAccess_CheckName(name, nameLength, &leaf);
  if (!err) err = MacFileAccess_PathOf(q.destination, &folder);
  if (err) return err;
  *path = folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
  return kMacNoError;
}

// One fork of `length` bytes from the text into the new file, then its CRC.
RBInteger DecodeFork(HqxReader* r, const std::string& path, MacForkKind kind, uint64_t length) {
  MacFork fork = 0;
  RBInteger err = MacFileAccess_OpenFork(path, kind, kMacWriteAccess, &fork);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kForkChunk)));
  for (uint64_t left = length; !err && left > 0;) {
    uint64_t n = std::min<uint64_t>(left, chunk.size());
    err = HqxReader_Read(r, chunk.data(), n);
    if (!err) err = MacFileAccess_WriteFork(fork, chunk.data(), n);
    left -= n;
  }
  if (fork) {
    RBInteger closed = MacFileAccess_CloseFork(&fork);
    if (!err) err = closed;
  }
  return err ? err : HqxReader_CheckCrc(r);
}

RBInteger HQXDecode(const DecodeRequest& q, TextSource* src) {
  HqxReader r;
  HqxReader_Init(&r, FillText, src);
  RBInteger err = q.verify ? HqxReader_FindBanner(&r) : 0;
  // Header: name length, name, version, type, creator, flags, fork lengths.
  uint8_t nameLength = 0, name[255], rest[1 + 10 + 8];
  if (!err) err = HqxReader_Read(&r, &nameLength, 1);
  if (!err) err = HqxReader_Read(&r, name, nameLength);
  if (!err) err = HqxReader_Read(&r, rest, sizeof rest);
  if (!err) err = HqxReader_CheckCrc(&r);
  std::string path;
  if (!err) err = OutputPath(q, name, nameLength, &path);
  if (err) return err;
  const uint8_t* type = rest + 1;
  const uint8_t* creator = rest + 5;
  MacReplacement* replacement = nullptr;
  err = MacFileAccess_BeginReplace(path, q.mayReplace, type, creator, &replacement);
  if (err) return err;
  const std::string& temp = MacFileAccess_ReplacementPath(replacement);
  err = DecodeFork(&r, temp, kMacDataFork, GetBE32(rest + 11));
  if (!err) err = DecodeFork(&r, temp, kMacResourceFork, GetBE32(rest + 15));
  MacFileInfo info;
  if (!err) err = MacFileAccess_GetInfo(temp, &info);
  if (!err) {
    info.finderFlags = GetBE16(rest + 9) & ~kFinderFlagInited;
    err = MacFileAccess_SetInfo(temp, info);
  }
  if (err) {
    MacFileAccess_AbandonReplace(replacement);
    return err;
  }
  return MacFileAccess_CommitReplace(replacement);
}

// ---- The class ----

void HQXConstructor(REALobject self) {
  BinHexData* d = Data(self);
  d->encodeEvent = reinterpret_cast<EncodeHandler>(REALGetEventInstance(self, &BinHexEvents[0]));
  d->decodeEvent = reinterpret_cast<DecodeHandler>(REALGetEventInstance(self, &BinHexEvents[1]));
  d->nameEvent = reinterpret_cast<NameHandler>(REALGetEventInstance(self, &BinHexEvents[2]));
  d->resourceForkWasSkipped = false;
  d->abortRequested = 0;
  d->lastError = 0;
}

RBInteger BinHex_Encode(REALobject self, REALobject f) {
  BinHexData* d = Data(self);
  d->abortRequested = 0;
  d->lastError = 0;
  if (!d->encodeEvent) return kNoHandler;
  if (!f) return kNilFile;
  TextSink sink{EventWrite, self, nullptr, nullptr};
  return HQXEncode(f, &sink);
}

RBInteger BinHex_EncodeToIStream(REALobject self, REALobject f, REALobject writeTo) {
  BinHexData* d = Data(self);
  d->abortRequested = 0;
  d->lastError = 0;
  if (!f || !writeTo) return kNilFile;
  ELockObject(writeTo);
  StreamWriteProc write = LookUpStreamWrite(writeTo);
  StreamLastErrorProc lastError = LookUpStreamLastError(writeTo);
  RBInteger err = kNoStreamMethod;
  if (write && lastError) {
    TextSink sink{StreamWrite, writeTo, write, lastError};
    err = HQXEncode(f, &sink);
  }
  EUnlockObject(writeTo);
  return err;
}

RBInteger BinHex_Decode(REALobject self, RBBoolean mayReplace, RBBoolean verify, RBBoolean fireNameEvent,
                        REALobject destination) {
  BinHexData* d = Data(self);
  d->abortRequested = 0;
  d->lastError = 0;
  if (!d->decodeEvent) return kNoHandler;
  if (!destination) return kNilDestination;
  TextSource src{self, nullptr, nullptr};
  return HQXDecode({self, destination, mayReplace != 0, verify != 0, !fireNameEvent}, &src);
}

RBInteger BinHex_DecodeFromIStream(REALobject self, RBBoolean mayReplace, RBBoolean verify, RBBoolean fireNameEvent,
                                   REALobject destination, REALobject readFrom) {
  Data(self)->abortRequested = 0;
  if (!destination || !readFrom) return kNilDestination;
  ELockObject(readFrom);
  StreamReadProc read = LookUpStreamRead(readFrom);
  StreamLastErrorProc lastError = LookUpStreamLastError(readFrom);
  RBInteger err = kNoStreamMethod;
  if (read && lastError) {
    TextSource src{readFrom, read, lastError};
    err = HQXDecode({self, destination, mayReplace != 0, verify != 0, !fireNameEvent}, &src);
  }
  EUnlockObject(readFrom);
  return err;
}

void BinHex_Abort(REALobject self) {
  BinHexData* d = Data(self);
  d->abortRequested = 1;
  d->lastError = kAborted;
}

RBBoolean BinHex_GetResourceForkWasSkipped(REALobject self, intptr_t) { return Data(self)->resourceForkWasSkipped; }

PluginPropertyRecord HQXCoderProperties[] = {
    {.name = "ResourceForkWasSkipped",
     .type = "Boolean",
     .flags = 0,
     .getter = ToProc(BinHex_GetResourceForkWasSkipped)},
};

PluginMethodRecord HQXCoderMethods[] = {
    MethodRecord(BinHex_Encode, "Encode(f as FolderItem) as Integer"),
    MethodRecord(BinHex_EncodeToIStream, "Encode(f as FolderItem, writeTo as IStreamWriter) as Integer"),
    MethodRecord(BinHex_Decode,
                 "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as FolderItem) "
                 "as Integer"),
    MethodRecord(BinHex_DecodeFromIStream,
                 "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as "
                 "FolderItem,readFrom as IStreamReader) as Integer"),
    MethodRecord(BinHex_Abort, "Abort"),
};

REALclassDefinition HQXCoder = {
    .version = kPluginVersion11,
    .name = "BinHex",
    .dataSize = sizeof(BinHexData),
    .constructor = HQXConstructor,
    .properties = HQXCoderProperties,
    .propertyCount = std::size(HQXCoderProperties),
    .methods = HQXCoderMethods,
    .methodCount = std::size(HQXCoderMethods),
    .events = BinHexEvents,
    .eventCount = std::size(BinHexEvents),
};

}  // namespace

void PluginEntry() {
  ResetPropHelpers();
  if (!LoadEntryPoints(kMacFolderItemEntries | kEBuildString | kEUnlockString | kEUnlockObject | kELockObject)) return;
  if (!HostPassesVersionGate()) return;
  SetClassConsoleSafe(&HQXCoder);
  REALRegisterClass(&HQXCoder);
}
