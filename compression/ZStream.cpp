// VTZStream: the classes ZStream, ZStreamReader and ZStreamWriter, which
// compress and decompress gzip (or bare raw deflate) data through the
// callback gzip stream layer, to and from files or host stream objects, and
// ZStream's shared GetZipEngineHandle, which hands this plug-in's deflate
// entry points to other plug-ins.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "BlockStream.h"
#include "CallbackGzStream.h"
#include "HostTable.h"
#include "MemoryBlocks.h"
#include "PluginFrame.h"
#include "Version.h"
#include "ZipEngineHandleData.h"
#include "ZlibCrc32.h"

namespace {

// The instance record of all three classes.
struct ZStreamData {
  CallbackGzStream* stream;  // null when none is open
  RBInteger lastError;
  bool writeMode;
  REALobject reader;        // kept with one reference, or nil
  REALobject writer;        // kept with one reference, or nil
  BlockStreamFields block;  // the Buffer and the writer given to Bind
  int64_t savedUncompressedSize;
  int64_t savedCompressedSize;
  uint32_t savedCRC;
};

// The most handed to the gzip layer in one call.
constexpr int64_t kMaxChunk = int64_t{1} << 30;
// Read(count) starts with at most this much room and grows it only as the
// data arrives, so a huge count allocates nothing up front.
constexpr int64_t kFirstReadRoom = int64_t{1} << 20;

REALclassRef ZipEngineHandleRef = nullptr;

extern REALclassDefinition ZStreamClass;

// The three classes are root classes of this deliverable: their records
// sit at the same place, fetched through the first class's record.
ZStreamData* Data(REALobject instance) { return static_cast<ZStreamData*>(REALGetClassData(instance, &ZStreamClass)); }

void ZStream_Hook(REALobject instance) {
  ZStreamData* d = Data(instance);
  *d = ZStreamData{};
  BlockStream_Init(&d->block);
}

// ---- Buffer ----

REALobject ZStream_BufferGetter(REALobject instance, intptr_t) { return BlockStream_GetBuffer(&Data(instance)->block); }

void ZStream_BufferSetter(REALobject instance, intptr_t, REALobject value) {
  BlockStream_SetBuffer(&Data(instance)->block, value);
}

// ---- Moving bytes ----

// The stream's code as LastError reports it: its end is no error.
RBInteger ReportedError(const CallbackGzStream* s) {
  int err = CallbackGzError(s);
  return err == Z_STREAM_END ? 0 : err;
}

// Compresses n bytes; lastError 1 when the stream took fewer.
void WriteBytes(ZStreamData* d, const uint8_t* bytes, int64_t n) {
  d->lastError = 0;
  while (n > 0) {
    auto chunk = static_cast<uint32_t>(n < kMaxChunk ? n : kMaxChunk);
    if (CallbackGzWrite(d->stream, bytes, chunk) != static_cast<int>(chunk)) {
      d->lastError = 1;
      return;
    }
    bytes += chunk;
    n -= chunk;
  }
}

// Reads up to n bytes to dst, going on past one call only while each call
// fills what it was asked. The bytes delivered, or -1 when an error left
// nothing to deliver.
int64_t ReadBytes(CallbackGzStream* s, uint8_t* dst, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    auto chunk = static_cast<uint32_t>(n - got < kMaxChunk ? n - got : kMaxChunk);
    int r = CallbackGzRead(s, dst + got, chunk);
    if (r < 0) return got > 0 ? got : -1;
    got += r;
    if (static_cast<uint32_t>(r) < chunk) break;
  }
  return got;
}

// ---- Set-up and close ----

void CloseStream(ZStreamData* d) {
  if (!d->stream) return;
  if (d->writeMode) d->lastError = CallbackGzFlush(d->stream, Z_FULL_FLUSH);
  d->savedUncompressedSize = 0;
  d->savedCompressedSize = 0;
  d->savedCRC = 0;
  d->lastError = CallbackGzClose(d->stream, &d->savedUncompressedSize, &d->savedCompressedSize, &d->savedCRC);
  d->stream = nullptr;
}

// The path's UTF-8 text as a C string (malloc'ed), or null when it has none
// or holds a zero byte.
char* PathText(REALstring path) {
  REALstringData text;
  if (!path || !REALGetStringData(path, kREALTextEncodingUTF8, &text)) return nullptr;
  char* copy = nullptr;
  const auto* bytes = static_cast<const char*>(text.data);
  if (text.length > 0 && !std::memchr(bytes, 0, text.length)) {
    copy = static_cast<char*>(std::malloc(text.length + 1));
    if (copy) {
      std::memcpy(copy, bytes, text.length);
      copy[text.length] = '\0';
    }
  }
  REALDisposeStringData(&text);
  return copy;
}

// The FolderItem's NativePath as a C string (malloc'ed); null for nil and
// as PathText.
char* FolderPath(REALobject folder) {
  REALstring path = nullptr;
  if (folder) REALGetPropValueString(folder, "NativePath", &path);
  char* text = PathText(path);
  if (path) EUnlockString(path);
  return text;
}

CallbackGzStream* OpenReadingFile(REALobject folder) {
  char* path = FolderPath(folder);
  CallbackGzStream* stream = path ? CallbackGzReadingFile(path) : nullptr;
  std::free(path);
  return stream;
}

// An existing file is deleted before it is written anew.
CallbackGzStream* OpenWritingFile(REALobject folder) {
  char* path = FolderPath(folder);
  if (!path) return nullptr;
  RBBoolean exists = 0;
  if (REALGetPropValueBoolean(folder, "Exists", &exists) && exists) {
    if (auto remove = reinterpret_cast<void (*)(REALobject)>(REALLoadObjectMethod(folder, "Delete()"))) {
      remove(folder);
    }
  }
  CallbackGzStream* stream = CallbackGzWritingFile(path);
  std::free(path);
  return stream;
}

// What every constructor does first: a constructor called again starts
// over, so the old stream is finished and the objects it used let go; then
// `buffer` (a new MemoryBlock for nil) becomes the Buffer.
ZStreamData* StartOver(REALobject instance, bool write, REALobject buffer) {
  ZStreamData* d = Data(instance);
  CloseStream(d);
  EUnlockObject(d->reader);
  EUnlockObject(d->writer);
  d->reader = d->writer = nullptr;
  BlockStream_SetBuffer(&d->block, buffer);
  d->lastError = 0;
  d->writeMode = write;
  return d;
}

// What every constructor does last: keeps the stream it opened (its first
// code in LastError; 1 when none could be opened) and, with a reference
// each, the objects it was given.
void Keep(ZStreamData* d, CallbackGzStream* stream, REALobject writer, REALobject reader) {
  ELockObject(reader);
  ELockObject(writer);
  d->reader = reader;
  d->writer = writer;
  d->stream = stream;
  d->lastError = stream ? CallbackGzError(stream) : 1;
}

void ZStream_ConstructorFile(REALobject instance, REALobject f, RBBoolean write) {
  ZStreamData* d = StartOver(instance, write != 0, nullptr);
  Keep(d, write ? OpenWritingFile(f) : OpenReadingFile(f), nullptr, nullptr);
}

void ZStream_ConstructorObjects(REALobject instance, RBBoolean write, REALobject writer, REALobject reader) {
  ZStreamData* d = StartOver(instance, write != 0, nullptr);
  Keep(d, write ? CallbackGzWritingObject(writer, true) : CallbackGzReadingObject(reader), writer, reader);
}

void ZStreamReader_ConstructorFile(REALobject instance, REALobject src) {
  Keep(StartOver(instance, false, nullptr), OpenReadingFile(src), nullptr, nullptr);
}

void ZStreamReader_ConstructorReader(REALobject instance, REALobject reader) {
  Keep(StartOver(instance, false, nullptr), CallbackGzReadingObject(reader), nullptr, reader);
}

void ZStreamReader_ConstructorFileBuffer(REALobject instance, REALobject src, REALobject buffer) {
  Keep(StartOver(instance, false, buffer), OpenReadingFile(src), nullptr, nullptr);
}

void ZStreamReader_ConstructorReaderBuffer(REALobject instance, REALobject reader, REALobject buffer) {
  Keep(StartOver(instance, false, buffer), CallbackGzReadingObject(reader), nullptr, reader);
}

void ZStreamWriter_ConstructorFile(REALobject instance, REALobject dst) {
  Keep(StartOver(instance, true, nullptr), OpenWritingFile(dst), nullptr, nullptr);
}

void ZStreamWriter_ConstructorWriter(REALobject instance, REALobject writer) {
  Keep(StartOver(instance, true, nullptr), CallbackGzWritingObject(writer, true), writer, nullptr);
}

void ZStreamWriter_ConstructorFileBuffer(REALobject instance, REALobject dst, REALobject buffer) {
  Keep(StartOver(instance, true, buffer), OpenWritingFile(dst), nullptr, nullptr);
}

void ZStreamWriter_ConstructorWriterBuffer(REALobject instance, REALobject writer, REALobject buffer) {
  Keep(StartOver(instance, true, buffer), CallbackGzWritingObject(writer, true), writer, nullptr);
}

void ZStreamWriter_ConstructorBinaryStream(REALobject instance, REALobject writer, RBBoolean includeGZHeader) {
  Keep(StartOver(instance, true, nullptr), CallbackGzWritingObject(writer, includeGZHeader != 0), writer, nullptr);
}

void ZStream_Destructor(REALobject instance) {
  ZStreamData* d = Data(instance);
  CloseStream(d);
  EUnlockObject(d->writer);
  EUnlockObject(d->reader);
  d->writer = d->reader = nullptr;
  BlockStream_Release(&d->block);
}

// ---- Members ----

void ZStream_Write(REALobject instance, REALstring data) {
  ZStreamData* d = Data(instance);
  ByteView bytes = StringBytes(data);
  if (bytes.empty() || !d->stream) return;
  WriteBytes(d, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void ZStream_WriteBlock(REALobject instance, RBInteger count) {
  ZStreamData* d = Data(instance);
  RBInteger size = 0;
  const uint8_t* bytes = BlockStream_BufferBytes(&d->block, &size);
  if (!d->stream || count < 1 || count > size) return;
  WriteBytes(d, bytes, count);
}

// Reads up to `count` bytes into a buffer that grows toward count only as
// the data arrives. Its bytes and their number; null when none came.
uint8_t* ReadGrowing(CallbackGzStream* s, int64_t count, int64_t* got) {
  int64_t room = count < kFirstReadRoom ? count : kFirstReadRoom;
  auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(room)));
  *got = 0;
  while (bytes) {
    int64_t want = room - *got;
    int64_t r = ReadBytes(s, bytes + *got, want);
    if (r > 0) *got += r;
    if (r < want || *got == count) break;
    int64_t grown = room > count / 2 ? count : room * 2;
    auto* more = static_cast<uint8_t*>(std::realloc(bytes, static_cast<size_t>(grown)));
    if (!more) break;
    bytes = more;
    room = grown;
  }
  return bytes;
}

REALstring ZStream_Read(REALobject instance, RBInteger count) {
  ZStreamData* d = Data(instance);
  if (!d->stream || count < 1) return nullptr;
  if (count > kFirstReadRoom) {
    int64_t got = 0;
    uint8_t* bytes = ReadGrowing(d->stream, count, &got);
    d->lastError = bytes ? ReportedError(d->stream) : Z_MEM_ERROR;
    REALstring result = got > 0 ? EBuildString(bytes, got) : nullptr;
    std::free(bytes);
    return result;
  }
  // Up to a megabyte the bytes are decoded straight into a new string,
  // which the host lets its maker fill; a short read gets a string of its
  // own length.
  uint8_t* bytes = nullptr;
  REALstring room = BlockStream_NewString(count, &bytes);
  if (!room) {
    d->lastError = Z_MEM_ERROR;
    return nullptr;
  }
  int64_t got = ReadBytes(d->stream, bytes, count);
  d->lastError = ReportedError(d->stream);
  if (got > 0) return BlockStream_CutString(room, got, count);
  EUnlockString(room);
  return nullptr;
}

RBInteger ZStream_ReadBlock(REALobject instance) {
  ZStreamData* d = Data(instance);
  RBInteger size = 0;
  uint8_t* bytes = BlockStream_BufferBytes(&d->block, &size);
  if (!d->stream || size < 1) return 0;
  int64_t got = ReadBytes(d->stream, bytes, size);
  d->lastError = ReportedError(d->stream);
  return got;
}

void ZStream_Bind(REALobject instance, REALobject writer) { BlockStream_Bind(&Data(instance)->block, writer); }

// One ReadBlock, then the bound writer's WriteBlock with the number of
// bytes; nothing goes to the writer once nothing comes out.
void ZStream_ProcessBoundBlock(REALobject instance) {
  RBInteger n = ZStream_ReadBlock(instance);
  if (n >= 1) BlockStream_CallWriter(&Data(instance)->block, n);
}

void ZStream_Close(REALobject instance) { CloseStream(Data(instance)); }

void ZStream_Seek(REALobject instance, RBInteger offset, RBBoolean relative) {
  ZStreamData* d = Data(instance);
  d->lastError = 0;
  if (!d->stream || (offset == 0 && relative)) return;
  d->lastError = CallbackGzSeek(d->stream, offset, relative ? 1 : 0);
}

RBInteger ZStream_LastError(REALobject instance) { return Data(instance)->lastError; }

RBInteger ZStream_ErrorValueGetter(REALobject instance, intptr_t) { return Data(instance)->lastError; }

RBBoolean ZStream_EOF(REALobject instance) {
  ZStreamData* d = Data(instance);
  return d->stream && CallbackGzEof(d->stream) ? 1 : 0;
}

RBInteger ZStream_PositionGetter(REALobject instance, intptr_t) {
  ZStreamData* d = Data(instance);
  return d->stream ? CallbackGzSeek(d->stream, 0, 1) : 0;
}

uint32_t ZStream_CRCGetter(REALobject instance, intptr_t) {
  ZStreamData* d = Data(instance);
  return d->stream ? CallbackGzCrc(d->stream) : d->savedCRC;
}

RBInteger ZStream_CompressedSizeGetter(REALobject instance, intptr_t) {
  ZStreamData* d = Data(instance);
  return d->stream ? CallbackGzTotalOut(d->stream) : d->savedCompressedSize;
}

RBInteger ZStream_UncompressedSizeGetter(REALobject instance, intptr_t) {
  ZStreamData* d = Data(instance);
  return d->stream ? CallbackGzTotalIn(d->stream) : d->savedUncompressedSize;
}

RBInteger ZStream_CompressedBytesReadGetter(REALobject instance, intptr_t) {
  ZStreamData* d = Data(instance);
  return d->stream ? CallbackGzSourcePosition(d->stream) : 0;
}

RBInteger ZStream_CompressedBytesProcessedGetter(REALobject instance, intptr_t) {
  ZStreamData* d = Data(instance);
  return d->stream ? CallbackGzSourceUsed(d->stream) : 0;
}

float ZStream_PluginVersion() { return GetZenthraVersion(); }

// A new ZipEngineHandle (registered by VTEncryptionInterfaces) filled with
// this plug-in's zlib entry points; nil when that class does not exist.
REALobject ZStream_GetZipEngineHandle() {
  if (!ZipEngineHandleRef) ZipEngineHandleRef = REALGetClassRef("ZipEngineHandle");
  if (!ZipEngineHandleRef) return nullptr;
  REALobject handle = REALnewInstanceWithClass(ZipEngineHandleRef);
  if (!handle) return nullptr;
  auto* rec = static_cast<ZipEngineHandleData*>(REALGetPluginData(handle, ZipEngineHandleRef));
  if (rec) {
    rec->deflateEndProc = reinterpret_cast<void*>(&deflateEnd);
    rec->deflateInitProc = reinterpret_cast<void*>(&deflateInit_);
    rec->deflateProc = reinterpret_cast<void*>(&deflate);
    if (rec->recordVersion > 1) {
      rec->filledLevel = 2;
      rec->deflateInit2Proc = reinterpret_cast<void*>(&deflateInit2_);
      rec->crc32Proc = reinterpret_cast<void*>(&ZlibCrc32Entry);
    }
  }
  return handle;
}

// ---- Records ----

constexpr const char* kWrite = "Write(data as String)";
constexpr const char* kRead = "Read(count as Integer) as String";
constexpr const char* kClose = "Close";
constexpr const char* kSeek = "Seek(offset as Integer,relative as Boolean)";
constexpr const char* kLastError = "LastError() as Integer";
constexpr const char* kEOF = "EOF() as Boolean";
constexpr const char* kPluginVersion = "PluginVersion() as Single";

PluginPropertyRecord ZStreamProperties[] = {
    {0, "ErrorValue", "Integer", kMemberFlags, ToProc(ZStream_ErrorValueGetter), nullptr, 0, {}},
    {0, "Position", "Integer", kMemberFlags, ToProc(ZStream_PositionGetter), nullptr, 0, {}},
};

PluginMethodRecord ZStreamMethods[] = {
    MethodRecord(ZStream_ConstructorFile, "Constructor(f as FolderItem,write as Boolean)"),
    MethodRecord(ZStream_ConstructorObjects,
                 "Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)"),
    MethodRecord(ZStream_Write, kWrite),
    MethodRecord(ZStream_Read, kRead),
    MethodRecord(ZStream_Close, kClose),
    MethodRecord(ZStream_Seek, kSeek),
    MethodRecord(ZStream_LastError, kLastError),
    MethodRecord(ZStream_EOF, kEOF),
};

PluginMethodRecord ZStreamSharedMethods[] = {
    MethodRecord(ZStream_GetZipEngineHandle, "GetZipEngineHandle() as ZipEngineHandle"),
    MethodRecord(ZStream_PluginVersion, kPluginVersion),
};

PluginPropertyRecord ZStreamReaderProperties[] = {
    {0, "Position", "Integer", kMemberFlags, ToProc(ZStream_PositionGetter), nullptr, 0, {}},
    {0, "Buffer", "MemoryBlock", kMemberFlags, ToProc(ZStream_BufferGetter), ToProc(ZStream_BufferSetter), 0, {}},
    {0, "CompressedBytesRead", "Integer", kMemberFlags, ToProc(ZStream_CompressedBytesReadGetter), nullptr, 0, {}},
    {0,
     "CompressedBytesProcessed",
     "Integer",
     kMemberFlags,
     ToProc(ZStream_CompressedBytesProcessedGetter),
     nullptr,
     0,
     {}},
};

PluginMethodRecord ZStreamReaderMethods[] = {
    MethodRecord(ZStreamReader_ConstructorFile, "Constructor(src as FolderItem)"),
    MethodRecord(ZStreamReader_ConstructorReader, "Constructor(reader as IBinaryStreamReader)"),
    MethodRecord(ZStreamReader_ConstructorFileBuffer, "Constructor(src as FolderItem,buffer as MemoryBlock)"),
    MethodRecord(ZStreamReader_ConstructorReaderBuffer,
                 "Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)"),
    MethodRecord(ZStream_Read, kRead),
    MethodRecord(ZStream_Close, kClose),
    MethodRecord(ZStream_Seek, kSeek),
    MethodRecord(ZStream_LastError, kLastError),
    MethodRecord(ZStream_EOF, kEOF),
    MethodRecord(ZStream_ReadBlock, "ReadBlock() as Integer"),
    MethodRecord(ZStream_Bind, "Bind(writer as IBlockWriter)"),
    MethodRecord(ZStream_ProcessBoundBlock, "ProcessBoundBlock()"),
};

PluginMethodRecord ReaderWriterSharedMethods[] = {
    MethodRecord(ZStream_PluginVersion, kPluginVersion),
};

PluginPropertyRecord ZStreamWriterProperties[] = {
    {0, "Position", "Integer", kMemberFlags, ToProc(ZStream_PositionGetter), nullptr, 0, {}},
    {0, "Buffer", "MemoryBlock", kMemberFlags, ToProc(ZStream_BufferGetter), ToProc(ZStream_BufferSetter), 0, {}},
    {0, "CRC", "UInt32", kMemberFlags, ToProc(ZStream_CRCGetter), nullptr, 0, {}},
    {0, "CompressedSize", "Integer", kMemberFlags, ToProc(ZStream_CompressedSizeGetter), nullptr, 0, {}},
    {0, "UncompressedSize", "Integer", kMemberFlags, ToProc(ZStream_UncompressedSizeGetter), nullptr, 0, {}},
};

PluginMethodRecord ZStreamWriterMethods[] = {
    MethodRecord(ZStreamWriter_ConstructorFile, "Constructor(dst as FolderItem)"),
    MethodRecord(ZStreamWriter_ConstructorWriter, "Constructor(writer as IBinaryStreamWriter)"),
    MethodRecord(ZStreamWriter_ConstructorFileBuffer, "Constructor(dst as FolderItem,buffer as MemoryBlock)"),
    MethodRecord(ZStreamWriter_ConstructorWriterBuffer,
                 "Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)"),
    MethodRecord(ZStreamWriter_ConstructorBinaryStream,
                 "Constructor(writer as BinaryStream,includeGZHeader as Boolean)"),
    MethodRecord(ZStream_Write, kWrite),
    MethodRecord(ZStream_Close, kClose),
    MethodRecord(ZStream_Seek, kSeek),
    MethodRecord(ZStream_LastError, kLastError),
    MethodRecord(ZStream_WriteBlock, "WriteBlock(count as Integer)"),
};

constexpr REALclassDefinition ZStreamClassRecord(const char* name, const char* interfaces,
                                                 PluginPropertyRecord* properties, size_t propertyCount,
                                                 PluginMethodRecord* methods, size_t methodCount,
                                                 PluginMethodRecord* shared, size_t sharedCount) {
  return REALclassDefinition{
      .version = kPluginVersion13,
      .name = name,
      .dataSize = sizeof(ZStreamData),
      .constructor = ZStream_Hook,
      .destructor = ZStream_Destructor,
      .properties = properties,
      .propertyCount = static_cast<intptr_t>(propertyCount),
      .methods = methods,
      .methodCount = static_cast<intptr_t>(methodCount),
      .interfaces = interfaces,
      .sharedMethods = shared,
      .sharedMethodCount = static_cast<intptr_t>(sharedCount),
  };
}

REALclassDefinition ZStreamClass = ZStreamClassRecord(
    "ZStream", "IStreamWriter,IStreamReader", ZStreamProperties, std::size(ZStreamProperties), ZStreamMethods,
    std::size(ZStreamMethods), ZStreamSharedMethods, std::size(ZStreamSharedMethods));
REALclassDefinition ZStreamReaderClass =
    ZStreamClassRecord("ZStreamReader", "IBinaryStreamReader,IBlockReader", ZStreamReaderProperties,
                       std::size(ZStreamReaderProperties), ZStreamReaderMethods, std::size(ZStreamReaderMethods),
                       ReaderWriterSharedMethods, std::size(ReaderWriterSharedMethods));
REALclassDefinition ZStreamWriterClass =
    ZStreamClassRecord("ZStreamWriter", "IBinaryStreamWriter,IBlockWriter", ZStreamWriterProperties,
                       std::size(ZStreamWriterProperties), ZStreamWriterMethods, std::size(ZStreamWriterMethods),
                       ReaderWriterSharedMethods, std::size(ReaderWriterSharedMethods));

REALclassDefinition* const ZStreamClasses[] = {&ZStreamClass, &ZStreamReaderClass, &ZStreamWriterClass};

}  // namespace

void PluginEntry() {
  ResetMemoryBlockCaches();
  ZipEngineHandleRef = nullptr;
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kBlockStreamEntries)) return;
  RegisterConsoleSafeClasses(ZStreamClasses);
}
