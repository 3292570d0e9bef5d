// VTAMacBinaryStream: class MacBinaryStream. Made from a file it is a pull
// encoder of MacBinary III (header, data fork, resource fork, Finder
// comment, each padded to 128 bytes); made from a 128-byte header it is a
// push decoder of MacBinary I, II and III that writes the forks into the
// destination files and restores the Finder information, dates and comment
// when it is closed.
//
// On Linux a new file gets the mode that the process's umask gives it, and
// a file replaced keeps its own. A source that cannot be read ends the
// stream with its error code, and a read or write failure stays in
// LastError until the stream is done, as does (unless a failure comes
// after it) the reason why a resource fork decoded into the file itself
// (its sidecar on Linux) cannot be written: its bytes are then dropped
// while the data fork is decoded. A decoder takes one destination.
//
// Decoded into the file itself (no dstRF), both forks go to a new file
// beside it, which takes its place with its sidecar when the stream is
// closed and everything was written (MacFileAccess_CommitReplace): the name
// never holds the new data fork beside the old file's sidecar, nor a data
// fork cut short by a failed write.
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "BlockStream.h"
#include "HostTable.h"
#include "MacFolderItems.h"
#include "PluginFrame.h"
#include "PropHelpers.h"
#include "StringBytes.h"

namespace {

constexpr RBInteger kShortHeader = -1000;
constexpr RBInteger kNilSource = -1001;
constexpr RBInteger kNilDestination = -1003;
constexpr RBInteger kDestinationOpen = -1004;
constexpr RBInteger kBadHeader = -1005;

constexpr size_t kHeaderSize = 128;
constexpr size_t kCommentMax = 256;
constexpr size_t kNameMax = 63;
// Fork lengths are 32-bit with the top bit clear.
constexpr uint64_t kForkMax = 0x7FFFFFFF;

// Header offsets.
enum : size_t {
  kOldVersion = 0,
  kNameLength = 1,
  kName = 2,
  kType = 65,
  kCreator = 69,
  kFlagsHigh = 73,
  kZeroFill74 = 74,
  kLocationV = 75,
  kLocationH = 77,
  kWindow = 79,
  kZeroFill82 = 82,
  kDataLength = 83,
  kResourceLength = 87,
  kCreateDate = 91,
  kModifyDate = 95,
  kCommentLength = 99,
  kFlagsLow = 101,
  kSignature = 102,
  kExtendedFlags = 107,
  kWriterVersion = 122,
  kReaderVersion = 123,
  kCrc = 124,
};

struct MacBinaryData;
using EncStep = REALstring (*)(MacBinaryData* d, RBInteger count);
using DecStep = DecodingStep<MacBinaryData>;

struct MacBinaryData {
  REALobject destination;  // data-fork destination, locked
  RBBoolean decodeMode;
  RBBoolean isOpen;
  RBBoolean headerAccepted;    // decoding: the header passed its checks
  RBBoolean destinationTaken;  // decoding: SetDecodeDesitination succeeded (another gives -1004)
  MacFork dataFork, resourceFork;
  RBInteger lastError;
  RBInteger streamError;                // the first read or write failure of the stream
  RBBoolean forkWriteFailed;            // decoding: bytes of a fork were not written
  MacReplacement* replacement;          // decoding without dstRF: the new file, until Close
  RBInteger sidecarError;               // why that file takes its name without a sidecar (0: it does not)
  uint8_t* header;                      // 128 bytes, or null
  uint8_t* commentBuffer;               // 256 bytes, or null
  uint64_t dataLength, resourceLength;  // encoding: the bytes still to read
  uint64_t commentLength;
  uint64_t position;  // bytes handled in the current section
  uint64_t dataPadded, resourcePadded;
  EncStep encodingStep;
  DecStep decodingStep;
};

extern REALclassDefinition MacBinaryStreamClass;
MacBinaryData* Data(REALobject o) { return static_cast<MacBinaryData*>(REALGetClassData(o, &MacBinaryStreamClass)); }

uint64_t Round128(uint64_t n) { return (n + 127) / 128 * 128; }

uint16_t HeaderCrc(const uint8_t* header) {
  // CRC-16/XMODEM over bytes 0..123.
  uint16_t crc = 0;
  for (size_t i = 0; i < kCrc; ++i) {
    crc ^= static_cast<uint16_t>(header[i] << 8);
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

void CloseForks(MacBinaryData* d, int* err) {
  for (MacFork* fork : {&d->dataFork, &d->resourceFork}) {
    if (!*fork) continue;
    int closed = MacFileAccess_CloseFork(fork);
    if (!*err) *err = closed;
  }
}

// What LastError says while the stream runs: its first read or write
// failure, else why the file goes without a sidecar (0 when it does not).
RBInteger RunningError(const MacBinaryData* d) { return d->streamError ? d->streamError : d->sidecarError; }

// Records a read or write result: a failure stays until the stream is done.
void NoteResult(MacBinaryData* d, int err) {
  if (err && !d->streamError) d->streamError = err;
  d->lastError = RunningError(d);
}

// ---- Encoding steps ----

REALstring Enc_Done(MacBinaryData*, RBInteger) { return nullptr; }
REALstring Enc_Comment(MacBinaryData* d, RBInteger) {
  d->encodingStep = Enc_Done;
  return EBuildString(d->commentBuffer, d->commentLength <= 128 ? 128 : 256);
}
REALstring Enc_ResourceFork(MacBinaryData* d, RBInteger count);

// The step after a fork: the resource fork, the comment or the end.
EncStep AfterData(MacBinaryData* d) {
  if (d->resourceFork && d->resourceLength > 0) return Enc_ResourceFork;
  return d->commentLength > 0 ? Enc_Comment : Enc_Done;
}
EncStep AfterResource(MacBinaryData* d) { return d->commentLength > 0 ? Enc_Comment : Enc_Done; }

// Up to `count` bytes of a fork; at its end the padding and the next step.
REALstring EncodeFork(MacBinaryData* d, MacFork* fork, uint64_t* left, RBInteger count,
                      EncStep (*next)(MacBinaryData*)) {
  uint64_t want = std::min<uint64_t>(*left, static_cast<uint64_t>(count));
  uint64_t padding = want == *left ? Round128(d->position + want) - (d->position + want) : 0;
  uint8_t* bytes = nullptr;
  REALstring s = BlockStream_NewString(static_cast<RBInteger>(want + padding), &bytes);
  if (!s) return nullptr;
  uint64_t got = 0;
  int err = MacFileAccess_ReadFork(*fork, bytes, want, &got);
  if (err || got == 0) {
    // The file shrank or cannot be read: the stream ends here.
    EUnlockString(s);
    NoteResult(d, err ? err : kMacEndOfFile);
    CloseForks(d, &err);
    d->encodingStep = Enc_Done;
    return nullptr;
  }
  d->position += got;
  *left -= got;
  if (*left > 0) return BlockStream_CutString(s, static_cast<RBInteger>(got), static_cast<RBInteger>(want + padding));
  std::memset(bytes + got, 0, padding);
  d->position = 0;
  d->encodingStep = next(d);
  return s;
}

REALstring Enc_DataFork(MacBinaryData* d, RBInteger count) {
  return EncodeFork(d, &d->dataFork, &d->dataLength, count, AfterData);
}
REALstring Enc_ResourceFork(MacBinaryData* d, RBInteger count) {
  return EncodeFork(d, &d->resourceFork, &d->resourceLength, count, AfterResource);
}
REALstring Enc_Header(MacBinaryData* d, RBInteger) {
  if (!d->header) return nullptr;
  d->position = 0;
  d->encodingStep = d->dataFork && d->dataLength > 0 ? Enc_DataFork : AfterData(d);
  return EBuildString(d->header, kHeaderSize);
}

// ---- Decoding steps ----

void Dec_Done(MacBinaryData*, const uint8_t*, RBInteger) {}

void Dec_Comment(MacBinaryData* d, const uint8_t* bytes, RBInteger count) {
  uint64_t take = std::min<uint64_t>(d->commentLength - d->position, static_cast<uint64_t>(count));
  if (d->position < kCommentMax) {
    std::memcpy(d->commentBuffer + d->position, bytes, std::min<uint64_t>(take, kCommentMax - d->position));
  }
  d->position += take;
  if (d->position == d->commentLength) d->decodingStep = Dec_Done;  // the rest is its padding
}

void Dec_ResourceFork(MacBinaryData* d, const uint8_t* bytes, RBInteger count);

DecStep DecodeAfterData(MacBinaryData* d) {
  if (d->resourceLength > 0) return Dec_ResourceFork;
  return d->commentLength > 0 ? Dec_Comment : Dec_Done;
}
DecStep DecodeAfterResource(MacBinaryData* d) { return d->commentLength > 0 ? Dec_Comment : Dec_Done; }

// The fork's bytes into `fork`, then its padding skipped; the bytes after it
// go to the next step in the same call.
void DecodeFork(MacBinaryData* d, MacFork fork, uint64_t length, uint64_t padded, const uint8_t* bytes, RBInteger count,
                DecStep (*next)(MacBinaryData*)) {
  if (d->position < length) {
    uint64_t take = std::min<uint64_t>(length - d->position, static_cast<uint64_t>(count));
    // A fork that could not be opened drops its bytes (LastError says why).
    if (fork) {
      int err = MacFileAccess_WriteFork(fork, bytes, take);
      if (err) d->forkWriteFailed = true;
      NoteResult(d, err);
    }
    d->position += take;
    bytes += take;
    count -= static_cast<RBInteger>(take);
    if (d->position < length) return;  // the chunk ended inside the fork
  }
  uint64_t padding = padded - d->position;
  bool skipped = SkipBytes(&padding, &bytes, &count);
  d->position = padded - padding;
  if (!skipped) return;
  d->position = 0;
  d->decodingStep = next(d);
  d->decodingStep(d, bytes, count);
}

void Dec_DataFork(MacBinaryData* d, const uint8_t* bytes, RBInteger count) {
  DecodeFork(d, d->dataFork, d->dataLength, d->dataPadded, bytes, count, DecodeAfterData);
}
void Dec_ResourceFork(MacBinaryData* d, const uint8_t* bytes, RBInteger count) {
  DecodeFork(d, d->resourceFork, d->resourceLength, d->resourcePadded, bytes, count, DecodeAfterResource);
}

// True when every fork and comment byte the header announced has arrived
// (the last padding may be missing).
bool DecodedWhole(const MacBinaryData* d) {
  if (d->decodingStep == Dec_DataFork)
    return d->position >= d->dataLength && d->resourceLength == 0 && d->commentLength == 0;
  if (d->decodingStep == Dec_ResourceFork) return d->position >= d->resourceLength && d->commentLength == 0;
  return d->decodingStep != Dec_Comment;
}

// ---- Close ----

// The file's Finder information and dates from the header, onto the file
// at `path`.
int ApplyHeaderInfo(const uint8_t* h, const std::string& path) {
  MacFileInfo info;
  int err = MacFileAccess_GetInfo(path, &info);
  if (err) return err;
  std::memcpy(info.fileType, h + kType, 4);
  std::memcpy(info.fileCreator, h + kCreator, 4);
  info.finderFlags = static_cast<uint16_t>(h[kFlagsHigh] << 8 | h[kFlagsLow]);
  info.locationV = static_cast<int16_t>(GetBE16(h + kLocationV));
  info.locationH = static_cast<int16_t>(GetBE16(h + kLocationH));
  info.window = static_cast<int16_t>(GetBE16(h + kWindow));
  info.iconID = 0;
  std::memset(info.reserved, 0, sizeof info.reserved);
  info.script = 0;
  info.extendedFlags = h[kExtendedFlags];
  info.commentID = 0;
  info.putAwayFolder = 0;
  info.createDate = GetBE32(h + kCreateDate);
  info.modifyDate = GetBE32(h + kModifyDate);
  return MacFileAccess_SetInfo(path, info);
}

// The file's metadata from the header, applied last: the comment, the
// resource fork (closing it stores it), then the Finder information and
// dates. Decoded without dstRF the new file then takes the destination's
// name: when every fork byte was written, and, for a stream that ended
// early, only where no file had the name.
int FinishDecoding(MacBinaryData* d, bool whole) {
  std::string path;
  int err = kMacNoError;
  if (d->replacement) {
    path = MacFileAccess_ReplacementPath(d->replacement);  // flushed as it takes the name
  } else {
    err = MacFileAccess_PathOf(d->destination, &path);
    for (MacFork fork : {d->dataFork, d->resourceFork}) {
      if (fork && !err) err = MacFileAccess_FlushFork(fork);
    }
  }
  // Without a sidecar to keep them in, the metadata are dropped.
  bool metadata = !d->sidecarError;
  uint64_t comment = d->decodingStep == Dec_Comment ? d->position : d->decodingStep == Dec_Done ? d->commentLength : 0;
  if (!err && metadata && comment > 0) {
    err = MacFileAccess_SetComment(path, d->commentBuffer, std::min<uint64_t>(comment, kCommentMax));
  }
  CloseForks(d, &err);
  if (!err && metadata) err = ApplyHeaderInfo(d->header, path);
  MacReplacement* replacement = d->replacement;
  d->replacement = nullptr;
  if (!replacement) return err;
  if (err || d->forkWriteFailed) {
    int removed = MacFileAccess_AbandonReplace(replacement);
    return err ? err : removed;
  }
  err = MacFileAccess_CommitReplace(replacement, whole);
  // A cut stream leaves a file that had the name as it was.
  return !whole && err == kMacDuplicateName ? kMacNoError : err;
}

void MacBinaryStream_Close(REALobject self) {
  MacBinaryData* d = Data(self);
  if (!d->isOpen) return;
  d->isOpen = false;
  int err = kMacNoError;
  bool whole = true;
  if (d->decodeMode) {
    whole = DecodedWhole(d);
    err = FinishDecoding(d, whole);
  }
  CloseForks(d, &err);
  d->encodingStep = Enc_Done;
  d->decodingStep = Dec_Done;
  // A failure wins over a stream cut short, which wins over a file decoded
  // without its sidecar.
  d->lastError = d->streamError ? d->streamError : err ? err : !whole ? RBInteger{kMacEndOfFile} : d->sidecarError;
}

// ---- Constructors ----

void ReleaseBuffers(MacBinaryData* d) {
  delete[] d->header;
  delete[] d->commentBuffer;
  d->header = d->commentBuffer = nullptr;
}

void MacBinaryStream_Hook(REALobject self) {
  MacBinaryData* d = Data(self);
  d->destination = nullptr;
  d->decodeMode = d->isOpen = d->headerAccepted = d->destinationTaken = false;
  d->dataFork = d->resourceFork = 0;
  d->lastError = d->streamError = 0;
  d->forkWriteFailed = false;
  d->replacement = nullptr;
  d->sidecarError = 0;
  d->header = d->commentBuffer = nullptr;
  d->dataLength = d->resourceLength = d->commentLength = d->position = 0;
  d->dataPadded = d->resourcePadded = 0;
  d->encodingStep = Enc_Done;
  d->decodingStep = Dec_Done;
}

void MacBinaryStream_Destructor(REALobject self) {
  MacBinaryData* d = Data(self);
  MacBinaryStream_Close(self);
  ReleaseBuffers(d);
  EUnlockObject(d->destination);
  d->destination = nullptr;
}

// A second constructor call starts from a fresh object.
void Restart(REALobject self) {
  MacBinaryData* d = Data(self);
  MacBinaryStream_Close(self);
  ReleaseBuffers(d);
  EUnlockObject(d->destination);
  MacBinaryStream_Hook(self);
}

// Ends an encoding constructor that cannot read its source: nothing is
// delivered (Length 0, no header).
void FailEncoding(MacBinaryData* d, int err) {
  CloseForks(d, &err);
  ReleaseBuffers(d);
  d->isOpen = false;
  d->encodingStep = Enc_Done;
  d->lastError = d->streamError = err;
}

void EncodingConstructor(REALobject self, REALobject source, REALobject sourceRF, REALstring macCreator,
                         REALstring macType, uint8_t flagsHigh, uint8_t flagsLow, uint8_t extendedFlags,
                         bool explicitCodes) {
  Restart(self);
  MacBinaryData* d = Data(self);
  if (!source) {
    d->lastError = kNilSource;
    return;
  }
  std::string path, resourcePath;
  MacFileInfo info;
  int err = MacFileAccess_PathOf(source, &path);
  if (!err && sourceRF) err = MacFileAccess_PathOf(sourceRF, &resourcePath);
  if (!err) err = MacFileAccess_GetInfo(path, &info);
  if (err) return FailEncoding(d, err);
  d->isOpen = true;
  d->header = new uint8_t[kHeaderSize]();
  d->commentBuffer = new uint8_t[kCommentMax]();
  uint8_t* h = d->header;
  const ByteView creator = StringBytes(macCreator), type = StringBytes(macType);
  std::memcpy(h + kType, type.size() >= 4 ? type.data() : info.fileType, 4);
  std::memcpy(h + kCreator, creator.size() >= 4 ? creator.data() : info.fileCreator, 4);
  size_t nameLength = MacNameCut(info.name, info.nameLength, kNameMax);
  h[kNameLength] = static_cast<uint8_t>(nameLength);
  std::memcpy(h + kName, info.name, nameLength);
  h[kFlagsHigh] = explicitCodes ? flagsHigh : static_cast<uint8_t>(info.finderFlags >> 8);
  h[kFlagsLow] = explicitCodes ? flagsLow : static_cast<uint8_t>(info.finderFlags);
  h[kExtendedFlags] = explicitCodes ? extendedFlags : info.extendedFlags;
  PutBE16(h + kLocationV, static_cast<uint16_t>(info.locationV));
  PutBE16(h + kLocationH, static_cast<uint16_t>(info.locationH));
  PutBE16(h + kWindow, static_cast<uint16_t>(info.window));
  PutBE32(h + kCreateDate, info.createDate);
  PutBE32(h + kModifyDate, info.modifyDate);
  std::memcpy(h + kSignature, "mBIN", 4);
  h[kWriterVersion] = 130;
  h[kReaderVersion] = 129;

  err = MacFileAccess_OpenFork(path, kMacDataFork, kMacReadAccess, &d->dataFork);
  if (!err) err = MacFileAccess_ForkLength(d->dataFork, &d->dataLength);
  if (!err) {
    err = sourceRF ? MacFileAccess_OpenFork(resourcePath, kMacDataFork, kMacReadAccess, &d->resourceFork)
                   : MacFileAccess_OpenFork(path, kMacResourceFork, kMacReadAccess, &d->resourceFork);
  }
  if (!err) err = MacFileAccess_ForkLength(d->resourceFork, &d->resourceLength);
  if (!err && (d->dataLength > kForkMax || d->resourceLength > kForkMax)) err = kMacDiskFull;
  if (err) return FailEncoding(d, err);
  PutBE32(h + kDataLength, static_cast<uint32_t>(d->dataLength));
  PutBE32(h + kResourceLength, static_cast<uint32_t>(d->resourceLength));

  d->commentLength = std::min<uint64_t>(info.commentLength, kCommentMax);
  std::memcpy(d->commentBuffer, info.comment, d->commentLength);
  PutBE16(h + kCommentLength, static_cast<uint16_t>(d->commentLength));
  PutBE16(h + kCrc, HeaderCrc(h));
  d->encodingStep = Enc_Header;
}

void MacBinaryStream_Constructor(REALobject self, REALobject source) {
  EncodingConstructor(self, source, nullptr, nullptr, nullptr, 0, 0, 0, false);
}
void MacBinaryStream_Constructor2(REALobject self, REALobject sourceDF, REALobject sourceRF) {
  EncodingConstructor(self, sourceDF, sourceRF, nullptr, nullptr, 0, 0, 0, false);
}
void MacBinaryStream_Constructor3(REALobject self, REALobject sourceDF, REALobject sourceRF, REALstring macCreator,
                                  REALstring macType, uint8_t finderFlagsHi, uint8_t finderFlagsLow,
                                  uint8_t extendedFinderFlags) {
  EncodingConstructor(self, sourceDF, sourceRF, macCreator, macType, finderFlagsHi, finderFlagsLow, extendedFinderFlags,
                      true);
}

// True when the header is an acceptable MacBinary I, II or III header.
bool AcceptHeader(const uint8_t* h) {
  if (std::memcmp(h + kSignature, "mBIN", 4) != 0) {
    if (h[kOldVersion] != 0 || h[kZeroFill74] != 0) return false;
    if (HeaderCrc(h) != GetBE16(h + kCrc) && h[kZeroFill82] != 0) return false;
  }
  // Names of 1 to 63 bytes: the longest that the header holds, as written.
  if (h[kNameLength] < 1 || h[kNameLength] > kNameMax) return false;
  return (h[kDataLength] & 0x80) == 0 && (h[kResourceLength] & 0x80) == 0;
}

void MacBinaryStream_Constructor4(REALobject self, REALstring macBinaryHeader) {
  Restart(self);
  MacBinaryData* d = Data(self);
  const ByteView bytes = StringBytes(macBinaryHeader);
  if (bytes.size() < kHeaderSize) {
    d->lastError = kShortHeader;
    return;
  }
  d->decodeMode = true;
  d->header = new uint8_t[kHeaderSize];
  std::memcpy(d->header, bytes.data(), kHeaderSize);
  d->commentBuffer = new uint8_t[kCommentMax]();
  const uint8_t* h = d->header;
  d->dataLength = GetBE32(h + kDataLength);
  d->resourceLength = GetBE32(h + kResourceLength);
  d->commentLength = GetBE16(h + kCommentLength);
  d->dataPadded = Round128(d->dataLength);
  d->resourcePadded = Round128(d->resourceLength);
  d->headerAccepted = AcceptHeader(h);
  if (!d->headerAccepted) d->lastError = kBadHeader;
}

// ---- Decoding destinations ----

// A file that receives a fork: its path, and whether SetDecodeDesitination
// created it.
struct DestinationFile {
  std::string path;
  bool created = false;
};

// Opens the data fork of `item` for writing without emptying it, creating
// the file with this type and creator when it does not exist.
int OpenDataDestination(REALobject item, const uint8_t* type, const uint8_t* creator, DestinationFile* file,
                        MacFork* fork) {
  int err = MacFileAccess_PathOf(item, &file->path);
  if (!err && !MacFileAccess_FileExists(file->path)) {
    err = MacFileAccess_CreateFile(file->path, type, creator);
    file->created = !err;
  }
  return err ? err : MacFileAccess_OpenFork(file->path, kMacDataFork, kMacKeepingWriteAccess, fork);
}

// Undoes a SetDecodeDesitination that failed with `err`: closes the forks
// it opened and removes the files it created (with their sidecars), so that
// the destinations are as they were. `err` stays the call's result, also
// when a close or a removal fails after it.
void AbandonDestinations(MacBinaryData* d, int* err, std::initializer_list<const DestinationFile*> files) {
  CloseForks(d, err);
  for (const DestinationFile* file : files) {
    if (!file->created) continue;
    int removed = MacFileAccess_DeleteFile(file->path);
    if (!*err) *err = removed;
  }
}

// The two-file form: the data fork into dstDF, the resource fork into the
// data fork of dstRF, each written in place. Both destinations are opened
// before either is emptied, so that one that cannot be opened leaves the
// other as it was; the decoded forks are then written from their start and
// are all the files hold.
int OpenTwoDestinations(MacBinaryData* d, REALobject dstDF, REALobject dstRF) {
  static const uint8_t kUnknown[4] = {'?', '?', '?', '?'};
  DestinationFile dataFile, resourceFile;
  int err = OpenDataDestination(dstDF, d->header + kType, d->header + kCreator, &dataFile, &d->dataFork);
  if (!err) err = OpenDataDestination(dstRF, kUnknown, kUnknown, &resourceFile, &d->resourceFork);
  for (MacFork fork : {d->dataFork, d->resourceFork}) {
    if (!err && fork) err = MacFileAccess_SetForkLength(fork, 0);
  }
  if (err) AbandonDestinations(d, &err, {&resourceFile, &dataFile});
  return err;
}

// The one-file form: both forks into a new file beside dst, which takes
// dst's name when the stream is closed (FinishDecoding). An existing dst
// must be a file the process may write. When no sidecar can be stored
// under the name (a folder or a file that is no AppleDouble sidecar has
// its name, or it is too long), the data fork is decoded all the same: the
// resource fork's bytes are dropped, and the reason stays in LastError
// until the stream is done.
int BeginReplacement(MacBinaryData* d, REALobject dst) {
  std::string path;
  int err = MacFileAccess_PathOf(dst, &path);
  if (!err && MacFileAccess_FileExists(path)) err = MacFileAccess_CheckWritable(path);
  int sidecarError = kMacNoError;
  if (!err) {
    err =
        MacFileAccess_BeginReplace(path, true, d->header + kType, d->header + kCreator, &d->replacement, &sidecarError);
  }
  if (err) return err;
  const std::string& temp = MacFileAccess_ReplacementPath(d->replacement);
  err = MacFileAccess_OpenFork(temp, kMacDataFork, kMacWriteAccess, &d->dataFork);
  if (!err && !sidecarError) err = MacFileAccess_OpenFork(temp, kMacResourceFork, kMacWriteAccess, &d->resourceFork);
  if (err) {
    CloseForks(d, &err);
    MacFileAccess_AbandonReplace(d->replacement);  // the call fails with `err`
    d->replacement = nullptr;
    return err;
  }
  d->sidecarError = sidecarError;
  return kMacNoError;
}

void MacBinaryStream_SetDecodeDestination2(REALobject self, REALobject dstDF, REALobject dstRF) {
  MacBinaryData* d = Data(self);
  if (!d->decodeMode || !d->headerAccepted) {
    d->lastError = kBadHeader;  // there is no header to decode by
    return;
  }
  if (!dstDF) {
    d->lastError = kNilDestination;
    return;
  }
  if (d->destinationTaken) {  // also once closed: the stream was fed to it
    d->lastError = kDestinationOpen;
    return;
  }
  ELockObject(dstDF);
  EUnlockObject(d->destination);
  d->destination = dstDF;
  int err = dstRF ? OpenTwoDestinations(d, dstDF, dstRF) : BeginReplacement(d, dstDF);
  if (err) {
    d->lastError = err;
    return;
  }
  d->destinationTaken = true;
  d->lastError = RunningError(d);
  d->position = 0;
  if (d->dataLength > 0) {
    d->decodingStep = Dec_DataFork;
  } else {
    d->decodingStep = DecodeAfterData(d);
  }
  d->isOpen = true;
}

void MacBinaryStream_SetDecodeDestination(REALobject self, REALobject dst) {
  MacBinaryStream_SetDecodeDestination2(self, dst, nullptr);
}

// ---- Stream methods and properties ----

REALstring MacBinaryStream_Encode(REALobject self, RBInteger count) {
  MacBinaryData* d = Data(self);
  if (count <= 0) return EBuildString(nullptr, 0);
  return d->encodingStep(d, count);
}

void MacBinaryStream_Decode(REALobject self, REALstring data) {
  MacBinaryData* d = Data(self);
  BlockStream_Decode(d, d->decodingStep, data);
}

RBBoolean MacBinaryStream_EOF(REALobject self) { return Data(self)->encodingStep == Enc_Done; }
RBInteger MacBinaryStream_LastError(REALobject self) { return Data(self)->lastError; }

RBInteger MacBinaryStream_Length(REALobject self, intptr_t) {
  const MacBinaryData* d = Data(self);
  if (d->decodeMode || !d->header) return 0;
  uint64_t comment = d->commentLength == 0 ? 0 : d->commentLength <= 128 ? 128 : 256;
  return static_cast<RBInteger>(kHeaderSize + Round128(d->resourceLength) + Round128(d->dataLength) + comment);
}

REALstring MacBinaryStream_OriginalFileName(REALobject self, intptr_t) {
  const MacBinaryData* d = Data(self);
  if (!d->header) return nullptr;
  return EBuildString(d->header + kName, std::min<uint8_t>(d->header[kNameLength], kNameMax));
}

RBInteger MacBinaryStream_OriginalDFLength(REALobject self, intptr_t) {
  return static_cast<RBInteger>(Data(self)->dataLength);
}
RBInteger MacBinaryStream_OriginalRFLength(REALobject self, intptr_t) {
  return static_cast<RBInteger>(Data(self)->resourceLength);
}

PluginPropertyRecord MacBinaryStreamProperties[] = {
    {.name = "Length", .type = "Integer", .flags = kMemberFlags, .getter = ToProc(MacBinaryStream_Length)},
    {.name = "OriginalFileName",
     .type = "String",
     .flags = kMemberFlags,
     .getter = ToProc(MacBinaryStream_OriginalFileName)},
    {.name = "OriginalDFLength",
     .type = "Integer",
     .flags = kMemberFlags,
     .getter = ToProc(MacBinaryStream_OriginalDFLength)},
    {.name = "OriginalRFLength",
     .type = "Integer",
     .flags = kMemberFlags,
     .getter = ToProc(MacBinaryStream_OriginalRFLength)},
};

PluginMethodRecord MacBinaryStreamMethods[] = {
    MethodRecord(MacBinaryStream_Constructor, "Constructor(source as FolderItem)"),
    MethodRecord(MacBinaryStream_Constructor2, "Constructor(sourceDF as FolderItem,sourceRF as FolderItem)"),
    MethodRecord(MacBinaryStream_Constructor3,
                 "Constructor(sourceDF as FolderItem,sourceRF as FolderItem,macCreator as String,macType as "
                 "String,finderFlagsHi as UInt8,finderFlagsLow as UInt8,extendedFinderFlags as UInt8)"),
    MethodRecord(MacBinaryStream_Constructor4, "Constructor(macBinaryHeader as String)"),
    MethodRecord(MacBinaryStream_Close, "Close()"),
    MethodRecord(MacBinaryStream_Encode, "Encode(count as Integer) as String"),
    MethodRecord(MacBinaryStream_Encode, "Read(count as Integer) as String"),
    MethodRecord(MacBinaryStream_LastError, "LastError() as Integer"),
    MethodRecord(MacBinaryStream_SetDecodeDestination, "SetDecodeDesitination(dst as FolderItem)"),
    MethodRecord(MacBinaryStream_SetDecodeDestination2,
                 "SetDecodeDesitination(dstDF as FolderItem,dstRF as FolderItem)"),
    MethodRecord(MacBinaryStream_Decode, "Decode(data as String)"),
    MethodRecord(MacBinaryStream_Decode, "Write(data as String)"),
    MethodRecord(MacBinaryStream_EOF, "EOF() as Boolean"),
};

REALclassDefinition MacBinaryStreamClass = {
    .version = kPluginVersion13,
    .name = "MacBinaryStream",
    .dataSize = sizeof(MacBinaryData),
    .constructor = MacBinaryStream_Hook,
    .destructor = MacBinaryStream_Destructor,
    .properties = MacBinaryStreamProperties,
    .propertyCount = std::size(MacBinaryStreamProperties),
    .methods = MacBinaryStreamMethods,
    .methodCount = std::size(MacBinaryStreamMethods),
    .interfaces = "IBinaryStreamReader,IBinaryStreamWriter",
};

}  // namespace

void PluginEntry() {
  ResetPropHelpers();
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kMacFolderItemEntries | kEBuildString | kELockObject)) return;
  SetClassConsoleSafe(&MacBinaryStreamClass);
  REALRegisterClass(&MacBinaryStreamClass);
}
