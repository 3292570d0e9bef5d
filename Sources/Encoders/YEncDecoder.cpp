// VTYEncDecoder: class YEncDecoder, one yEnc text (a single part or one
// part of a series) into a file of a destination folder: DecodeStart reads
// the "=ybegin" line and chooses the file, DecodeFinish writes the bytes and
// checks sizes and CRC-32.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "FolderItemFiles.h"
#include "Framework.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "SafeFileName.h"
#include "StringBytes.h"
#include "YEncCodec.h"
#include "ZlibCrc32.h"

namespace {

constexpr RBInteger kNilInput = -1001;
constexpr RBInteger kNilDestinationDir = -1601;
constexpr RBInteger kInputUnreadable = -1002;
constexpr RBInteger kNoBegin = -10001;
constexpr RBInteger kNotStarted = -10016;
constexpr RBInteger kOutputFailed = -1602;
constexpr RBInteger kNoPart = -10002;
constexpr RBInteger kNoEnd = -10021;
constexpr RBInteger kSizeMismatch = -10018;
constexpr RBInteger kCrcMismatch = -10011;

constexpr size_t kBufferSize = 32768;
// Keyword lines ("=ybegin", "=ypart", "=yend") are kept up to this length;
// the rest of a longer one is read past. Data lines may be of any length.
constexpr size_t kKeywordLineSize = 4096;
constexpr const char* kUnknownName = "UnknownFile.dat";
constexpr double kChildWithAliasHostVersion = 2019.02;

// The host version, kept at registration: it chooses FolderItem's Child.
double gXojoVersion = 0;

// The host reads partNumber, lastError, multipart and originalSize
// directly, as Integer and Boolean.
struct YEncDecoderData {
  RBInteger partNumber;
  RBInteger lastError;
  RBBoolean multipart;
  RBInteger originalSize;
  uint8_t lineBuffer[kBufferSize];
  size_t lineFill;  // bytes held in lineBuffer
  size_t linePos;   // next unread byte
  uint8_t outBuffer[kBufferSize];
  size_t outCount;
  char line[kKeywordLineSize];  // the current keyword line
  size_t lineLength;
  RBBoolean atEnd;  // the input file is exhausted
  REALstring fileName;
  FILE* inputFile;
  FILE* outputFile;
  RBBoolean outputFailed;  // the output file took less than it was given
  RBBoolean inUse;
  RBBoolean started;
  REALobject destinationFile;
};

extern REALclassDefinition YEncDecoderClass;

YEncDecoderData* Data(REALobject instance) {
  return static_cast<YEncDecoderData*>(REALGetClassData(instance, &YEncDecoderClass));
}

void Reset(YEncDecoderData* d) {
  d->partNumber = 0;
  d->lastError = 0;
  d->multipart = false;
  d->originalSize = 0;
  d->lineFill = 0;
  d->linePos = 0;
  d->outCount = 0;
  d->lineLength = 0;
  d->atEnd = false;
  d->fileName = nullptr;
  d->inputFile = nullptr;
  d->outputFile = nullptr;
  d->outputFailed = false;
  d->inUse = false;
  d->started = false;
  d->destinationFile = nullptr;
}

void Release(YEncDecoderData* d) {
  CloseFile(d->inputFile);
  CloseFile(d->outputFile);
  EUnlockString(d->fileName);
  d->fileName = nullptr;
  EUnlockObject(d->destinationFile);
  d->destinationFile = nullptr;
}

// ---- Input ----

// Keeps the unread text at the start of the buffer and reads more behind
// it; false (and atEnd) when nothing more comes.
bool Refill(YEncDecoderData* d) {
  if (d->atEnd || !d->inputFile) {
    d->atEnd = true;
    return false;
  }
  size_t unread = d->lineFill - d->linePos;
  if (d->linePos > 0) std::memmove(d->lineBuffer, d->lineBuffer + d->linePos, unread);
  d->linePos = 0;
  d->lineFill = unread;
  size_t got = std::fread(d->lineBuffer + unread, 1, kBufferSize - unread, d->inputFile);
  d->lineFill += got;
  if (got == 0) d->atEnd = true;
  return got > 0;
}

bool Exhausted(YEncDecoderData* d) { return d->linePos >= d->lineFill && !Refill(d); }

// The next line (ended by CR or LF) into `line`, of which the first
// kKeywordLineSize - 1 bytes are kept. False when the input ends first: an
// unterminated last line is not a line.
bool ReadLine(YEncDecoderData* d) {
  d->lineLength = 0;
  for (;;) {
    if (d->linePos >= d->lineFill && !Refill(d)) return false;
    const uint8_t* p = d->lineBuffer + d->linePos;
    size_t n = d->lineFill - d->linePos;
    size_t k = 0;
    while (k < n && p[k] != '\r' && p[k] != '\n') ++k;
    size_t keep = std::min(k, kKeywordLineSize - 1 - d->lineLength);
    std::memcpy(d->line + d->lineLength, p, keep);
    d->lineLength += keep;
    d->linePos += k;
    if (k < n) {
      ++d->linePos;  // the line's end character
      d->line[d->lineLength] = '\0';
      return true;
    }
  }
}

std::string_view Line(const YEncDecoderData* d) { return std::string_view(d->line, d->lineLength); }

bool StartsWith(std::string_view line, std::string_view key) { return line.substr(0, key.size()) == key; }

// Keys stand before "name=", which yEnc writes last; what follows it is the name.
std::string_view KeyPart(std::string_view line) {
  size_t name = line.find("name=");
  return name == std::string_view::npos ? line : line.substr(0, name);
}

// The text after the first `key` up to the next blank or the line's end.
bool FindValue(std::string_view line, std::string_view key, std::string_view* value) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + key.size());
  *value = rest.substr(0, rest.find(' '));
  return true;
}

// A number by the framework's Val, in 64 bits; -1 when the key is missing.
int64_t NumericParameter(std::string_view line, std::string_view key) {
  std::string_view text;
  if (!FindValue(KeyPart(line), key, &text)) return -1;
  REALstring s = EBuildString(text.data(), static_cast<RBInteger>(text.size()));
  int64_t v = Val64(s);
  EUnlockString(s);
  return v;
}

// The name after "name=", trimmed; a missing, empty or unsafe one (a path,
// ".", "..") gives "UnknownFile.dat".
REALstring ParseForName(std::string_view line) {
  size_t at = line.find("name=");
  if (at != std::string_view::npos) {
    std::string_view raw = line.substr(at + 5);
    REALstring s = REALBuildStringWithEncoding(raw.data(), static_cast<RBInteger>(raw.size()), kREALTextEncodingASCII);
    REALstring trimmed = Trim(s);
    EUnlockString(s);
    if (trimmed && IsSafeLeafName(StringBytes(trimmed).chars())) return trimmed;
    EUnlockString(trimmed);
  }
  return REALBuildStringWithEncoding(kUnknownName, static_cast<RBInteger>(std::strlen(kUnknownName)),
                                     kREALTextEncodingASCII);
}

REALobject ChildOf(REALobject dir, REALstring name) {
  if (gXojoVersion >= kChildWithAliasHostVersion) {
    using Child2 = REALobject (*)(REALobject, REALstring, RBBoolean);
    auto child = reinterpret_cast<Child2>(
        REALLoadObjectMethod(dir, "Child(Name as String,followAlias as Boolean) as FolderItem"));
    return child ? child(dir, name, false) : nullptr;
  }
  using Child1 = REALobject (*)(REALobject, REALstring);
  auto child = reinterpret_cast<Child1>(REALLoadObjectMethod(dir, "Child(Name as String) as FolderItem"));
  return child ? child(dir, name) : nullptr;
}

// The stated CRC: hexadecimal text after the key.
bool StatedCrc(std::string_view line, uint32_t* crc) {
  std::string_view text;
  if (!FindValue(line, "pcrc32=", &text) && !FindValue(line, "crc32=", &text)) return false;
  uint64_t v = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    v = (v << 4 | static_cast<uint64_t>(digit)) & 0xFFFFFFFFFFull;
  }
  *crc = static_cast<uint32_t>(v);
  return true;
}

// ---- Output ----

void FlushOutput(YEncDecoderData* d, uint32_t& crc) {
  if (!d->outCount) return;
  if (!d->outputFailed && std::fwrite(d->outBuffer, 1, d->outCount, d->outputFile) != d->outCount) {
    d->outputFailed = true;
  }
  crc = ZlibCrc32(crc, d->outBuffer, d->outCount);
  d->outCount = 0;
}

// Decodes data lines up to a line that starts with "=yend" (which becomes
// the current line) or the end of the input; false when there is no such
// line. The escape state carries from one line to the next; line ends are
// never data.
bool DecodeBody(YEncDecoderData* d, uint32_t& crc, int64_t* decoded) {
  bool escape = false, lineStart = true;
  int64_t count = 0;
  for (;;) {
    if (lineStart) {
      if (d->lineFill - d->linePos < 5 && !d->atEnd) Refill(d);
      if (d->linePos >= d->lineFill) break;
      if (d->lineFill - d->linePos >= 5 && std::memcmp(d->lineBuffer + d->linePos, "=yend", 5) == 0) {
        FlushOutput(d, crc);
        *decoded = count;
        return ReadLine(d);
      }
      lineStart = false;
    }
    yenc::DecodeStep step = yenc::DecodeLine(d->lineBuffer + d->linePos, d->lineFill - d->linePos,
                                             d->outBuffer + d->outCount, kBufferSize - d->outCount, escape);
    d->linePos += step.read;
    d->outCount += step.written;
    count += static_cast<int64_t>(step.written);
    if (d->outCount == kBufferSize) FlushOutput(d, crc);
    if (step.lineEnd) {
      lineStart = true;
    } else if (d->linePos == d->lineFill && !Refill(d)) {
      break;
    }
  }
  FlushOutput(d, crc);
  *decoded = count;
  return false;
}

// ---- Class ----

void YEncDecoder_Constructor(REALobject instance) { Reset(Data(instance)); }

void YEncDecoder_Destructor(REALobject instance) { Release(Data(instance)); }

RBBoolean Fail(YEncDecoderData* d, RBInteger code) {
  d->lastError = code;
  return false;
}

RBBoolean YEncDecoder_DecodeStart(REALobject instance, REALobject f, REALobject destinationDir) {
  YEncDecoderData* d = Data(instance);
  if (d->inUse) {
    Release(d);
    Reset(d);
  }
  d->inUse = true;
  if (!f) return Fail(d, kNilInput);
  if (!destinationDir) return Fail(d, kNilDestinationDir);
  d->inputFile = OpenFolderItem(f, "rb");
  if (!d->inputFile) return Fail(d, kInputUnreadable);
  for (;;) {
    if (!ReadLine(d)) return Fail(d, kNoBegin);
    if (d->lineLength >= 8 && StartsWith(Line(d), "=ybegin")) break;
  }
  d->fileName = ParseForName(Line(d));
  d->destinationFile = ChildOf(destinationDir, d->fileName);
  d->originalSize = NumericParameter(Line(d), "size=");
  int64_t part = NumericParameter(Line(d), "part=");
  if (part != -1 || KeyPart(Line(d)).find("part=") != std::string_view::npos) {
    d->partNumber = part;
    d->multipart = true;
  }
  d->started = true;
  return true;
}

RBBoolean YEncDecoder_DecodeFinish(REALobject instance) {
  YEncDecoderData* d = Data(instance);
  if (!d->started) return Fail(d, kNotStarted);
  d->started = false;
  d->lastError = 0;
  if (d->destinationFile) {
    d->outputFile = OpenFolderItem(d->destinationFile, "rb+");
    if (!d->outputFile) d->outputFile = OpenFolderItem(d->destinationFile, "wb+");
  }
  if (!d->outputFile) return Fail(d, kOutputFailed);

  int64_t begin = 1, end = 0;
  if (d->multipart) {
    if (Exhausted(d)) return Fail(d, kNoPart);
    while (!StartsWith(Line(d), "=ypart")) {
      if (!ReadLine(d)) return Fail(d, kNoPart);
    }
    begin = NumericParameter(Line(d), "begin=");
    end = NumericParameter(Line(d), "end=");
    // A part lies inside the size the header states, or nothing is written.
    if (begin < 1 || end < begin || d->originalSize < 0 || end > d->originalSize) return Fail(d, kSizeMismatch);
    struct stat st;
    int fd = fileno(d->outputFile);
    if (fstat(fd, &st) != 0 || (st.st_size < begin - 1 && ftruncate(fd, begin - 1) != 0) ||
        fseeko(d->outputFile, begin - 1, SEEK_SET) != 0) {
      return Fail(d, kOutputFailed);
    }
  }

  uint32_t crc = 0;
  int64_t decoded = 0;
  bool ended = DecodeBody(d, crc, &decoded);
  bool written = std::fflush(d->outputFile) == 0 && !d->outputFailed;
  struct stat st;
  int64_t fileLength = fstat(fileno(d->outputFile), &st) == 0 ? st.st_size : -1;
  CloseFile(d->inputFile);
  written = CloseWrittenFile(d->outputFile) && written;
  // Bytes that did not reach the file fail the part, whatever else holds.
  if (!written) return Fail(d, kOutputFailed);
  if (!ended) return Fail(d, kNoEnd);

  int64_t size = NumericParameter(Line(d), "size=");
  if (d->multipart) {
    if (end - begin + 1 != size || decoded != size) return Fail(d, kSizeMismatch);
  } else if (size != d->originalSize || fileLength != d->originalSize || decoded != size) {
    return Fail(d, kSizeMismatch);
  }
  uint32_t stated = 0;
  if (StatedCrc(Line(d), &stated) && stated != crc) return Fail(d, kCrcMismatch);
  return true;
}

REALobject YEncDecoder_GetDestinationFile(REALobject instance, intptr_t) {
  YEncDecoderData* d = Data(instance);
  ELockObject(d->destinationFile);
  return d->destinationFile;
}

void YEncDecoder_SetDestinationFile(REALobject instance, intptr_t, REALobject value) {
  YEncDecoderData* d = Data(instance);
  ELockObject(value);
  EUnlockObject(d->destinationFile);
  d->destinationFile = value;
}

PluginPropertyRecord YEncDecoderProperties[] = {
    {0,
     "DestinationFile",
     "FolderItem",
     kMemberFlags,
     ToProc(YEncDecoder_GetDestinationFile),
     ToProc(YEncDecoder_SetDestinationFile),
     0,
     {}},
    {0, "PartNumber", "Integer", kMemberFlags, REALDirectAccess(), nullptr, offsetof(YEncDecoderData, partNumber), {}},
    {0, "LastError", "Integer", kMemberFlags, REALDirectAccess(), nullptr, offsetof(YEncDecoderData, lastError), {}},
    {0, "Multipart", "Boolean", kMemberFlags, REALDirectAccess(), nullptr, offsetof(YEncDecoderData, multipart), {}},
    {0,
     "OriginalSize",
     "Integer",
     kMemberFlags,
     REALDirectAccess(),
     nullptr,
     offsetof(YEncDecoderData, originalSize),
     {}},
};

PluginMethodRecord YEncDecoderMethods[] = {
    MethodRecord(YEncDecoder_DecodeStart, "DecodeStart(f as FolderItem,destinationDir as FolderItem) as Boolean"),
    MethodRecord(YEncDecoder_DecodeFinish, "DecodeFinish() as Boolean"),
};

REALclassDefinition YEncDecoderClass = {
    .version = kPluginVersion13,
    .name = "YEncDecoder",
    .dataSize = sizeof(YEncDecoderData),
    .constructor = YEncDecoder_Constructor,
    .destructor = YEncDecoder_Destructor,
    .properties = YEncDecoderProperties,
    .propertyCount = std::size(YEncDecoderProperties),
    .methods = YEncDecoderMethods,
    .methodCount = std::size(YEncDecoderMethods),
    .interfaces = "",
};

}  // namespace

void PluginEntry() {
  ResetFrameworkCaches();
  gXojoVersion = REALGetRBVersion();
  if (!LoadEntryPoints(kEBuildString | kEUnlockString | kELockString | kEUnlockObject | kELockObject | kEAddString |
                       kEpathFromFolderItem)) {
    return;
  }
  SetClassConsoleSafe(&YEncDecoderClass);
  REALRegisterClass(&YEncDecoderClass);
}
