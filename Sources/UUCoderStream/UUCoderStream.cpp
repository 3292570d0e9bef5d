// VTUUCoderStream: class UUCoderStream, a one-direction uuencoding stream
// over a file or a program's stream object. Encoding takes bytes through
// Write and writes a "begin" line, 45-byte data lines, a grave-accent line
// and "end" (lines end in CR); decoding finds the "begin" line and hands the
// decoded bytes out through Read.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "FolderItemFiles.h"
#include "HostStreams.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "SafeFileName.h"
#include "StringBytes.h"

namespace {

constexpr RBInteger kNilFile = -43;
constexpr RBInteger kFileError = -36;
constexpr RBInteger kNoEndLine = -20;
constexpr RBInteger kInputEnded = -21;

constexpr RBInteger kDefaultOutBufferSize = 5760;  // 128 lines of 45 bytes
constexpr size_t kAreaSize = 5960;
constexpr size_t kReadCount = 5760;
constexpr size_t kDecodedSize = 1024;
constexpr size_t kLineBytes = 45;
constexpr size_t kMaxNameLength = 2038;

struct UUCoderStreamData {
  RBInteger errorValue;
  RBBoolean writeMode;
  REALstring fileName;
  size_t inputCount;  // encoding: input bytes waiting; decoding: bytes held in inputArea
  RBBoolean atEnd;
  REALobject streamObject;
  RBInteger outBufferSize;
  FILE* openFile;
  REALobject outputItem;  // encoding into a file: its FolderItem (locked), to remove it when it is not whole
  RBBoolean open;         // a file or stream is open
  uint8_t lineArea[kAreaSize];
  uint8_t inputArea[kAreaSize];
  uint8_t decodedArea[kDecodedSize];
  size_t outputCount;
  size_t inputPos;
  size_t lineLength;  // decoding: characters of the current line in lineArea
  StreamWriteProc writeMethod;
  StreamReadProc readMethod;
  REALstring heldRead;  // the part of a reader's answer that did not fit yet
  size_t heldReadPos;
  char permissionDigits[3];  // "0".."9" from the "begin" line, or 0 until set
};

extern REALclassDefinition UUCoderStreamClass;

UUCoderStreamData* Data(REALobject instance) {
  return static_cast<UUCoderStreamData*>(REALGetClassData(instance, &UUCoderStreamClass));
}

void UUCoderStreamConstructor(REALobject instance) {
  UUCoderStreamData* d = Data(instance);
  d->errorValue = 0;
  d->writeMode = false;
  d->fileName = nullptr;
  d->inputCount = 0;
  d->atEnd = false;
  d->streamObject = nullptr;
  d->outBufferSize = kDefaultOutBufferSize;
  d->openFile = nullptr;
  d->outputItem = nullptr;
  d->open = false;
  d->outputCount = 0;
  d->inputPos = 0;
  d->lineLength = 0;
  d->writeMethod = nullptr;
  d->readMethod = nullptr;
  d->heldRead = nullptr;
  d->heldReadPos = 0;
  std::memset(d->permissionDigits, 0, sizeof d->permissionDigits);
}

// ---- Output ----

// Lets go of the FolderItem being written, removing its file first when it
// is not whole.
void ReleaseOutputItem(UUCoderStreamData* d, bool remove) {
  if (!d->outputItem) return;
  if (remove) {
    // ErrorValue -36 already tells that the file is not whole, also when it
    // cannot be removed.
    (void)RemoveFolderItemFile(d->outputItem);
  }
  EUnlockObject(d->outputItem);
  d->outputItem = nullptr;
}

// Ends an encoding into a file that did not take all of its text:
// ErrorValue -36 from here on, nothing more is written, and the incomplete
// file is removed.
void FailOutputFile(UUCoderStreamData* d) {
  d->errorValue = kFileError;
  (void)CloseFile(d->openFile);  // the file is removed: its close result tells nothing more
  d->open = false;
  ReleaseOutputItem(d, true);
}

// Text to the writer's Write or to the file; false when the stream is
// closed or the file takes less (which ends the stream).
bool Emit(UUCoderStreamData* d, const void* bytes, size_t n) {
  if (!d->open) return false;
  if (!n) return true;
  if (!d->openFile) {
    WriteToStream(d->streamObject, d->writeMethod, bytes, n);
    return true;
  }
  if (std::fwrite(bytes, 1, n, d->openFile) == n) return true;
  FailOutputFile(d);
  return false;
}

void SendText(UUCoderStreamData* d) {
  Emit(d, d->lineArea, d->outputCount);
  d->outputCount = 0;
}

char Digit(uint32_t v) { return static_cast<char>(32 + (v & 63)); }

// Encodes the waiting input: lines of 45 bytes, then one for the rest. The
// filler bytes of an incomplete last group are zero.
void EncodeChunk(UUCoderStreamData* d) {
  const uint8_t* in = d->inputArea;
  size_t n = d->inputCount;
  for (size_t start = 0; start < n; start += kLineBytes) {
    size_t count = std::min(kLineBytes, n - start);
    d->lineArea[d->outputCount++] = static_cast<uint8_t>(32 + count);
    for (size_t i = start; i < start + count; i += 3) {
      if (d->outputCount + 4 >= static_cast<size_t>(d->outBufferSize)) SendText(d);
      uint32_t b1 = in[i], b2 = i + 1 < start + count ? in[i + 1] : 0, b3 = i + 2 < start + count ? in[i + 2] : 0;
      uint8_t* o = d->lineArea + d->outputCount;
      o[0] = static_cast<uint8_t>(Digit(b1 >> 2));
      o[1] = static_cast<uint8_t>(Digit((b1 << 4) | (b2 >> 4)));
      o[2] = static_cast<uint8_t>(Digit((b2 << 2) | (b3 >> 6)));
      o[3] = static_cast<uint8_t>(Digit(b3));
      d->outputCount += 4;
    }
    d->lineArea[d->outputCount++] = '\r';
  }
  d->inputCount = 0;
}

void StreamWrite(REALobject instance, REALstring data) {
  UUCoderStreamData* d = Data(instance);
  if (!data || !d->writeMode || !d->open) return;
  const ByteView bytes = StringBytes(data);
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  const size_t chunk = static_cast<size_t>(d->outBufferSize);
  while (n && d->open) {
    size_t take = std::min(n, chunk - d->inputCount);
    std::memcpy(d->inputArea + d->inputCount, p, take);
    d->inputCount += take;
    p += take;
    n -= take;
    if (d->inputCount == chunk) EncodeChunk(d);
  }
}

// ---- Input ----

// More text into inputArea: from the file, or from the reader (what does
// not fit stays for the next time). False when none comes.
bool Refill(UUCoderStreamData* d) {
  d->inputPos = 0;
  d->inputCount = 0;
  if (d->openFile) {
    d->inputCount = std::fread(d->inputArea, 1, kReadCount, d->openFile);
    return d->inputCount > 0;
  }
  if (!d->heldRead) {
    if (!d->readMethod) return false;
    d->heldRead = d->readMethod(d->streamObject, static_cast<RBInteger>(kReadCount));
    d->heldReadPos = 0;
    d->errorValue = 0;
  }
  const ByteView held = StringBytes(d->heldRead);
  size_t take = std::min(held.size() - d->heldReadPos, kReadCount);
  if (take) std::memcpy(d->inputArea, held.data() + d->heldReadPos, take);
  d->heldReadPos += take;
  d->inputCount = take;
  if (d->heldReadPos >= held.size()) {
    EUnlockString(d->heldRead);
    d->heldRead = nullptr;
  }
  return take > 0;
}

// The next non-empty line into lineArea; lines end at CR or LF, and the end
// of the input ends the last one. False when no line is left, or when a line
// is longer than 5760 characters (taken as the end of the input).
bool NextLine(UUCoderStreamData* d) {
  d->lineLength = 0;
  for (;;) {
    if (d->inputPos >= d->inputCount && !Refill(d)) return d->lineLength > 0;
    uint8_t c = d->inputArea[d->inputPos++];
    if (c == '\r' || c == '\n') {
      if (d->lineLength > 0) return true;
      continue;
    }
    if (d->lineLength >= kReadCount) return false;
    d->lineArea[d->lineLength++] = c;
  }
}

std::string_view LineText(const UUCoderStreamData* d) {
  return std::string_view(reinterpret_cast<const char*>(d->lineArea), d->lineLength);
}

// The "begin" line: its mode digits and the name after the last ":" or
// "\"; a name that would leave a folder ("/" in it, "." or "..") is not
// taken.
void FindBeginLine(UUCoderStreamData* d) {
  while (NextLine(d)) {
    std::string_view line = LineText(d);
    if (line.size() < 11 || line.substr(0, 6) != "begin " || line[9] != ' ') continue;
    if (std::all_of(line.begin() + 6, line.begin() + 9, [](char c) { return c >= '0' && c <= '9'; })) {
      std::memcpy(d->permissionDigits, line.data() + 6, 3);
    }
    std::string_view name = line.substr(10, kMaxNameLength);
    size_t cut = name.find_last_of(":\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    if (!IsSafeLeafName(name)) name = {};
    EUnlockString(d->fileName);
    d->fileName = EBuildString(name.data(), static_cast<RBInteger>(name.size()));
    return;
  }
}

// ---- Constructors ----

void CloseStream(UUCoderStreamData* d);

// "644", or the owner, group and other bits of the source's mode.
std::string ModeDigits(REALobject source) {
  std::string path;
  struct stat st;
  if (!source || !FolderItemNativePath(source, &path) || stat(path.c_str(), &st) != 0) return "644";
  std::string digits;
  for (int shift : {6, 3, 0}) digits += static_cast<char>('0' + ((st.st_mode >> shift) & 7));
  return digits;
}

void SomeUUCoderStreamConstructor(UUCoderStreamData* d, REALobject f, REALstring fileName, RBBoolean write,
                                  REALobject reader, REALobject writer, REALobject source) {
  CloseStream(d);
  EUnlockString(d->fileName);
  d->fileName = nullptr;
  EUnlockObject(d->streamObject);
  d->streamObject = nullptr;
  d->errorValue = 0;
  d->writeMode = write != 0;
  d->inputCount = d->outputCount = d->inputPos = d->lineLength = 0;
  d->atEnd = false;
  d->writeMethod = nullptr;
  d->readMethod = nullptr;
  if (d->writeMode && writer) {
    ELockObject(writer);
    d->streamObject = writer;
    d->writeMethod = LookUpStreamWrite(writer);
  } else if (!d->writeMode && reader) {
    ELockObject(reader);
    d->streamObject = reader;
    d->readMethod = LookUpStreamRead(reader);
  } else {
    std::string path;
    if (!f) {
      d->errorValue = kNilFile;
      return;
    }
    if (d->writeMode && FolderItemExists(f)) {
      if (auto remove = reinterpret_cast<void (*)(REALobject)>(REALLoadObjectMethod(f, "Delete()"))) remove(f);
    }
    if (FolderItemNativePath(f, &path) && path.find('\0') == std::string::npos) {
      d->openFile = std::fopen(path.c_str(), d->writeMode ? "wb" : "rb");
    }
    if (!d->openFile) {
      d->errorValue = kFileError;
      return;
    }
    if (d->writeMode) {
      ELockObject(f);
      d->outputItem = f;
    }
  }
  d->open = true;
  if (d->writeMode) {
    std::string line = "begin " + ModeDigits(source) + " " + std::string(StringBytes(fileName).chars()) + "\r";
    Emit(d, line.data(), line.size());  // a failure ends the stream with -36
    ELockString(fileName);
    d->fileName = fileName;
  } else {
    FindBeginLine(d);
    if (!d->fileName) d->fileName = EBuildString("", 0);
  }
}

void UUCoderStreamConstructor2(REALobject instance, REALobject f, REALstring fileName, RBBoolean write,
                               REALobject reader, REALobject writer) {
  UUCoderStreamData* d = Data(instance);
  d->outBufferSize = kDefaultOutBufferSize;
  SomeUUCoderStreamConstructor(d, f, fileName, write, reader, writer, nullptr);
}

// OutBufferSize from 1 to 5760; any other value gives 5760.
void UUCoderStreamConstructor3(REALobject instance, REALobject f, REALstring fileName, RBBoolean write,
                               REALobject reader, REALobject writer, RBInteger outBufferSize) {
  UUCoderStreamData* d = Data(instance);
  d->outBufferSize =
      outBufferSize >= 1 && outBufferSize <= kDefaultOutBufferSize ? outBufferSize : kDefaultOutBufferSize;
  SomeUUCoderStreamConstructor(d, f, fileName, write, reader, writer, nullptr);
}

void UUCoderStreamConstructor4(REALobject instance, REALobject f, REALobject source, REALobject writer) {
  UUCoderStreamData* d = Data(instance);
  d->outBufferSize = kDefaultOutBufferSize;
  REALstring name = nullptr;
  if (source && !REALGetPropValueString(source, "Name", &name)) name = nullptr;
  SomeUUCoderStreamConstructor(d, f, name, true, nullptr, writer, source);
  EUnlockString(name);
}

// ---- Read, Close ----

REALstring StreamRead(REALobject instance) {
  UUCoderStreamData* d = Data(instance);
  if (d->atEnd || d->writeMode) return nullptr;
  if (!d->open) {
    // Closed, or never opened: nothing more comes.
    if (d->errorValue == 0) d->errorValue = kInputEnded;
    d->atEnd = true;
    return nullptr;
  }
  REALstring result = nullptr;
  while (!result) {
    if (!NextLine(d)) {
      d->atEnd = true;
      d->errorValue = kInputEnded;
      d->outputCount = 0;
      return nullptr;
    }
    uint8_t first = d->lineArea[0];
    if ((first - 32) % 64 == 0 || first == 'e') {
      result = EBuildString(d->decodedArea, static_cast<RBInteger>(d->outputCount));
      d->outputCount = 0;
      if (first != 'e' && NextLine(d)) {
        std::string_view line = LineText(d);
        std::string last(line.size() >= 3 ? line.substr(line.size() - 3) : line);
        for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (last != "end") d->errorValue = kNoEndLine;
      }
      d->atEnd = true;
      return result;
    }
    // Characters past the line's end count as zero bits.
    size_t n = static_cast<size_t>((first - 32) & 63);
    auto value = [d](size_t i) -> uint32_t { return i < d->lineLength ? (d->lineArea[i] - 32u) & 63 : 0; };
    for (size_t k = 0, i = 1; k < n; k += 3, i += 4) {
      if (d->outputCount + 3 >= kDecodedSize && !result) {
        result = EBuildString(d->decodedArea, static_cast<RBInteger>(d->outputCount));
        d->outputCount = 0;
      }
      uint32_t v = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
      for (size_t b = 0; b < 3 && k + b < n; ++b)
        d->decodedArea[d->outputCount++] = static_cast<uint8_t>(v >> (16 - 8 * b));
    }
  }
  return result;
}

void CloseStream(UUCoderStreamData* d) {
  if (!d->open) return;
  if (d->writeMode) {
    if (d->inputCount) EncodeChunk(d);
    SendText(d);
    Emit(d, "`\r", 2);
    Emit(d, "end\r", 4);
  }
  // A failed close is reported; a success keeps an earlier error. A written
  // file that did not take all of its text is removed.
  bool whole = d->writeMode ? CloseWrittenFile(d->openFile) : CloseFile(d->openFile);
  if (!whole) d->errorValue = kFileError;
  ReleaseOutputItem(d, !whole);
  EUnlockString(d->heldRead);
  d->heldRead = nullptr;
  d->open = false;
}

void StreamClose(REALobject instance) { CloseStream(Data(instance)); }

void StreamSetDecodedFilePerm(REALobject instance, REALobject decodedFile) {
  UUCoderStreamData* d = Data(instance);
  if (d->writeMode || d->open || !d->permissionDigits[0]) return;
  if (!decodedFile) {
    d->errorValue = kNilFile;
    return;
  }
  mode_t mode = 0;
  for (char c : d->permissionDigits) mode = static_cast<mode_t>(mode * 8 + ((c - '0') % 8));
  std::string path;
  if (!FolderItemNativePath(decodedFile, &path) || chmod(path.c_str(), mode) != 0) d->errorValue = kFileError;
}

void UUCoderStreamDestructor(REALobject instance) {
  UUCoderStreamData* d = Data(instance);
  CloseStream(d);
  EUnlockString(d->fileName);
  d->fileName = nullptr;
  EUnlockObject(d->streamObject);
  d->streamObject = nullptr;
}

RBInteger getStreamErrorValue(REALobject instance, intptr_t) { return Data(instance)->errorValue; }
RBBoolean StreamEOF(REALobject instance, intptr_t) { return Data(instance)->atEnd; }
REALstring getStreamFileName(REALobject instance, intptr_t) {
  REALstring s = Data(instance)->fileName;
  ELockString(s);
  return s;
}

PluginPropertyRecord UUCoderStreamProperties[] = {
    {0, "ErrorValue", "Integer", kMemberFlags, ToProc(getStreamErrorValue), nullptr, 0, {}},
    {0, "EOF", "Boolean", kMemberFlags, ToProc(StreamEOF), nullptr, 0, {}},
    {0, "FileName", "String", kMemberFlags, ToProc(getStreamFileName), nullptr, 0, {}},
};

PluginMethodRecord UUCoderStreamMethods[] = {
    MethodRecord(UUCoderStreamConstructor2,
                 "Constructor(f as FolderItem,FileName as String,write as Boolean,reader "
                 "as IStreamReader,writer as IStreamWriter)"),
    MethodRecord(UUCoderStreamConstructor3,
                 "Constructor(f as FolderItem,FileName as String,write as Boolean,reader "
                 "as IStreamReader,writer as IStreamWriter,OutBufferSize as Integer)"),
    MethodRecord(UUCoderStreamConstructor4,
                 "Constructor(f as FolderItem,source as FolderItem,writer as IStreamWriter)"),
    MethodRecord(StreamWrite, "Write(data as String)"),
    MethodRecord(StreamRead, "Read as String"),
    MethodRecord(StreamClose, "Close()"),
    MethodRecord(StreamSetDecodedFilePerm, "SetDecodedFilePermissions(decodedFile as FolderItem)"),
};

REALclassDefinition UUCoderStreamClass = {
    .version = kPluginVersion13,
    .name = "UUCoderStream",
    .dataSize = sizeof(UUCoderStreamData),
    .constructor = UUCoderStreamConstructor,
    .destructor = UUCoderStreamDestructor,
    .properties = UUCoderStreamProperties,
    .propertyCount = std::size(UUCoderStreamProperties),
    .methods = UUCoderStreamMethods,
    .methodCount = std::size(UUCoderStreamMethods),
    .interfaces = "",
};

}  // namespace

void PluginEntry() {
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kEUnlockString | kELockString | kEUnlockObject | kELockObject)) return;
  SetClassConsoleSafe(&UUCoderStreamClass);
  REALRegisterClass(&UUCoderStreamClass);
}
