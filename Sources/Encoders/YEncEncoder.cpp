// VTYEncEncoder: class YEncEncoder, a file as yEnc text in one piece or as a
// numbered series of parts, written to a new file or to a stream object.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "FolderItemFiles.h"
#include "Framework.h"
#include "HostStreams.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"
#include "YEncCodec.h"
#include "ZlibCrc32.h"

namespace {

constexpr RBInteger kNilSource = -1001;
constexpr RBInteger kSourceUnreadable = -1002;
constexpr RBInteger kNilDestination = -1003;
constexpr RBInteger kDestinationExists = -1007;
constexpr RBInteger kOutputFailed = -1602;
constexpr RBInteger kNilDestinationStream = -1803;
constexpr RBInteger kNoNameOrNoPart = -10100;
constexpr RBInteger kWriteFailed = -36;  // the output file did not take the whole text

constexpr RBInteger kDefaultLineLength = 128;
constexpr size_t kPieceSize = 8192;  // text handed over per piece
constexpr size_t kReadSize = 8192;

// The host reads and writes lastError and lineLength directly, as Integer.
struct YEncEncoderData {
  RBInteger lastError;
  RBInteger lineLength;
  FILE* sourceFile;
  FILE* outputFile;
  int64_t sourceSize;
  REALstring sourceName;
  int64_t multipart;
  int64_t totalParts;
  int64_t partSize;
  int64_t partsDone;
  int64_t partOffset;
};

extern REALclassDefinition YEncEncoderClass;

YEncEncoderData* Data(REALobject instance) {
  return static_cast<YEncEncoderData*>(REALGetClassData(instance, &YEncEncoderClass));
}

// Where the text goes: the output file, or the stream object's Write. Once
// the file takes less than it is given, the sink has failed and writes
// nothing more.
struct Sink {
  FILE* file = nullptr;
  REALobject stream = nullptr;
  StreamWriteProc write = nullptr;
  bool failed = false;

  void Put(const void* bytes, size_t n) {
    if (stream) {
      WriteToStream(stream, write, bytes, n);
    } else if (file && n && !failed) {
      failed = std::fwrite(bytes, 1, n, file) != n;
    }
  }
};

// A decimal number through the framework's Format; 0 is written "0".
std::string Decimal(int64_t n) {
  REALstring s = Str(n);
  std::string text(StringBytes(s).chars());
  EUnlockString(s);
  return text.empty() ? "0" : text;
}

// Eight lowercase hexadecimal digits.
std::string CrcText(uint32_t crc) {
  REALstring zeros = EBuildString("00000000", 8);
  REALstring hex = Hex(crc);
  REALstring joined = EAddString(zeros, hex);
  REALstring right = Right(joined, 8);
  REALstring lower = Lowercase(right);
  std::string text(StringBytes(lower).chars());
  for (REALstring s : {zeros, hex, joined, right, lower}) EUnlockString(s);
  return text;
}

// The data lines as they are handed over. A byte gives one character or an
// escape pair, and "=" in the text always starts a pair, so the character
// at any place tells where its byte's text ends.
class LineWriter {
 public:
  LineWriter(Sink& sink, uint8_t* out, size_t used, int64_t lineLength)
      : sink_(sink), out_(out), w_(used), lineLength_(lineLength < 1 ? 1 : lineLength) {}

  // Text of whole bytes. A line ends after the byte whose text brings it to
  // lineLength characters or more; the text is handed over after the byte
  // whose text brings it to 8192 or more, before the line's end is added.
  void Add(const uint8_t* text, size_t n) {
    size_t p = 0;
    while (p < n) {
      int64_t need = lineLength_ - column_;  // at least 1
      size_t end = n;
      bool lineEnds = false;
      if (static_cast<uint64_t>(need) <= n - p) {
        size_t last = p + static_cast<size_t>(need) - 1;
        end = text[last] == yenc::kEscape ? last + 2 : last + 1;
        lineEnds = true;
      }
      Copy(text + p, end - p);
      column_ += static_cast<int64_t>(end - p);
      p = end;
      if (lineEnds) {
        out_[w_++] = '\r';
        out_[w_++] = '\n';
        column_ = 0;
      }
    }
  }

  // Ends the last line and hands over the rest.
  void Finish() {
    if (column_ > 0) {
      out_[w_++] = '\r';
      out_[w_++] = '\n';
    }
    if (w_) sink_.Put(out_, w_);
    w_ = 0;
  }

 private:
  void Copy(const uint8_t* text, size_t n) {
    while (n) {
      // The character that brings the piece to kPieceSize, if it is here.
      size_t q = w_ + 1 >= kPieceSize ? 0 : kPieceSize - w_ - 1;
      if (q >= n) {
        std::memcpy(out_ + w_, text, n);
        w_ += n;
        return;
      }
      size_t take = text[q] == yenc::kEscape ? q + 2 : q + 1;
      std::memcpy(out_ + w_, text, take);
      w_ += take;
      sink_.Put(out_, w_);
      w_ = 0;
      text += take;
      n -= take;
    }
  }

  Sink& sink_;
  uint8_t* out_;
  size_t w_;
  int64_t lineLength_;
  int64_t column_ = 0;
};

// Encodes `count` bytes of the source (to its end when negative) as data
// lines after `header`, handing the text over in pieces of 8192 bytes or a
// few more, then the last line's end and the rest. Returns the CRC-32 of
// the bytes read and their number in *read.
uint32_t EncodeData(YEncEncoderData* d, Sink& sink, const std::string& header, int64_t count, int64_t* read) {
  std::vector<uint8_t> out(header.size() + kPieceSize + 8);
  std::memcpy(out.data(), header.data(), header.size());
  std::vector<uint8_t> block(kReadSize), text(2 * kReadSize + yenc::kEncodeSlack);
  LineWriter lines(sink, out.data(), header.size(), d->lineLength);
  uint32_t crc = 0;
  int64_t total = 0;
  for (;;) {
    size_t want = kReadSize;
    if (count >= 0 && static_cast<uint64_t>(count - total) < want) want = static_cast<size_t>(count - total);
    size_t got = want ? std::fread(block.data(), 1, want, d->sourceFile) : 0;
    crc = ZlibCrc32(crc, block.data(), got);
    total += static_cast<int64_t>(got);
    lines.Add(text.data(), yenc::EncodeRun(block.data(), got, text.data()));
    if (got < want || got == 0 || sink.failed) break;
  }
  lines.Finish();
  *read = total;
  return crc;
}

std::string Name(const YEncEncoderData* d) { return std::string(StringBytes(d->sourceName).chars()); }

// The whole source from its start (a part of a series may be written
// again after a failure); the files stay open.
void EncodeIntoSinglePart(YEncEncoderData* d, Sink& sink) {
  std::rewind(d->sourceFile);
  std::string header =
      "=ybegin line=" + Decimal(d->lineLength) + " size=" + Decimal(d->sourceSize) + " name=" + Name(d) + "\r\n";
  int64_t read = 0;
  uint32_t crc = EncodeData(d, sink, header, -1, &read);
  std::string trailer = "=yend size=" + Decimal(d->sourceSize) + " crc32=" + CrcText(crc) + " \r\n";
  sink.Put(trailer.data(), trailer.size());
}

// Part partsDone + 1, read from partOffset; the files stay open.
void EncodeIntoMultiPart(YEncEncoderData* d, Sink& sink) {
  int64_t part = d->partsDone + 1;
  int64_t length = d->sourceSize - d->partOffset < d->partSize ? d->sourceSize - d->partOffset : d->partSize;
  std::string header = "=ybegin part=" + Decimal(part) + " line=" + Decimal(d->lineLength) +
                       " size=" + Decimal(d->sourceSize) + " name=" + Name(d) +
                       "\r\n=ypart begin=" + Decimal(d->partOffset + 1) + " end=" + Decimal(d->partOffset + length) +
                       "\r\n";
  int64_t read = 0;
  uint32_t crc = 0;
  if (fseeko(d->sourceFile, d->partOffset, SEEK_SET) == 0) {
    crc = EncodeData(d, sink, header, length, &read);
  } else {
    sink.Put(header.data(), header.size());
  }
  std::string trailer =
      "=yend size=" + Decimal(length) + " part=" + Decimal(part) + " pcrc32=" + CrcText(crc) + " \r\n";
  sink.Put(trailer.data(), trailer.size());
}

// Opens the source for a new encoding; an open one (of a series) is closed
// first.
bool EncodeBegin(YEncEncoderData* d, REALobject source) {
  d->lastError = 0;
  d->multipart = 0;
  d->totalParts = 0;
  d->partsDone = 0;
  d->partOffset = 0;
  CloseFile(d->sourceFile);
  if (!source) {
    d->lastError = kNilSource;
    return false;
  }
  EUnlockString(d->sourceName);
  d->sourceName = nullptr;
  if (!REALGetPropValueString(source, "Name", &d->sourceName)) {
    d->sourceName = nullptr;
    d->lastError = kNoNameOrNoPart;
    return false;
  }
  d->sourceFile = OpenFolderItem(source, "rb");
  struct stat st;
  if (!d->sourceFile || fstat(fileno(d->sourceFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseFile(d->sourceFile);
    d->lastError = kSourceUnreadable;
    return false;
  }
  d->sourceSize = st.st_size;
  return true;
}

// A new output file; an existing one is never opened.
bool OpenOutput(YEncEncoderData* d, REALobject destination) {
  d->outputFile = OpenFolderItem(destination, "wbx");
  if (d->outputFile) return true;
  d->lastError = kOutputFailed;
  return false;
}

// Closes the output file of a file form. When the file did not take the
// whole text (a write, the flush or the close failed), the incomplete file,
// which this call created, is removed and the call fails with -36.
bool FinishOutput(YEncEncoderData* d, const Sink& sink, REALobject destination) {
  bool closed = CloseWrittenFile(d->outputFile);
  if (closed && !sink.failed) return true;
  // -36 tells that the file is not whole, also when it cannot be removed.
  (void)RemoveFolderItemFile(destination);
  d->lastError = kWriteFailed;
  return false;
}

bool RefuseDestination(YEncEncoderData* d, REALobject destination) {
  if (!destination) {
    d->lastError = kNilDestination;
    return true;
  }
  if (FolderItemExists(destination)) {
    d->lastError = kDestinationExists;
    return true;
  }
  return false;
}

void YEncEncoder_Constructor(REALobject instance) {
  YEncEncoderData* d = Data(instance);
  *d = YEncEncoderData{};
  d->lineLength = kDefaultLineLength;
  d->multipart = 1;
}

void YEncEncoder_Destructor(REALobject instance) {
  YEncEncoderData* d = Data(instance);
  CloseFile(d->sourceFile);
  CloseFile(d->outputFile);
  EUnlockString(d->sourceName);
  d->sourceName = nullptr;
}

RBBoolean YEncEncoder_EncodeToFile(REALobject instance, REALobject source, REALobject destination) {
  YEncEncoderData* d = Data(instance);
  if (RefuseDestination(d, destination)) return false;
  if (!EncodeBegin(d, source)) return false;
  if (!OpenOutput(d, destination)) {
    CloseFile(d->sourceFile);
    return false;
  }
  Sink sink{d->outputFile, nullptr, nullptr};
  EncodeIntoSinglePart(d, sink);
  CloseFile(d->sourceFile);
  return FinishOutput(d, sink, destination);
}

RBBoolean YEncEncoder_EncodeToStream(REALobject instance, REALobject source, REALobject destination) {
  YEncEncoderData* d = Data(instance);
  StreamWriteProc write = destination ? LookUpStreamWrite(destination) : nullptr;
  if (!write) {
    d->lastError = kNilDestinationStream;
    return false;
  }
  if (!EncodeBegin(d, source)) return false;
  ELockObject(destination);
  Sink sink{nullptr, destination, write};
  EncodeIntoSinglePart(d, sink);
  CloseFile(d->sourceFile);
  EUnlockObject(destination);
  return true;
}

// A part size below 1 falls back to one part holding the whole source.
RBBoolean YEncEncoder_BeginMultiPart(REALobject instance, REALobject source, RBInteger partSize) {
  YEncEncoderData* d = Data(instance);
  if (!EncodeBegin(d, source)) return false;
  d->partSize = partSize >= 1 ? partSize : (d->sourceSize > 0 ? d->sourceSize : 1);
  d->multipart = 1;
  d->totalParts = d->sourceSize / d->partSize + (d->sourceSize % d->partSize != 0);
  return true;
}

// After it no part can be encoded until a new series begins.
void YEncEncoder_EndMultiPart(REALobject instance) {
  YEncEncoderData* d = Data(instance);
  CloseFile(d->sourceFile);
  CloseFile(d->outputFile);
  d->multipart = 0;
}

bool PartAvailable(YEncEncoderData* d) {
  if (d->multipart == 0 || d->partsDone >= d->totalParts || !d->sourceFile) {
    d->lastError = kNoNameOrNoPart;
    return false;
  }
  return true;
}

void EncodePart(YEncEncoderData* d, Sink& sink) {
  if (d->totalParts == 1) {
    EncodeIntoSinglePart(d, sink);
  } else {
    EncodeIntoMultiPart(d, sink);
  }
}

// The series moves past the part just written; a series of one part ends
// with it.
void PartWritten(YEncEncoderData* d) {
  if (d->totalParts == 1) CloseFile(d->sourceFile);
  d->partOffset += d->partSize;
  d->partsDone += 1;
}

RBBoolean YEncEncoder_EncodePartToFile(REALobject instance, REALobject destination) {
  YEncEncoderData* d = Data(instance);
  if (RefuseDestination(d, destination) || !PartAvailable(d)) return false;
  d->lastError = 0;
  if (!OpenOutput(d, destination)) return false;
  Sink sink{d->outputFile, nullptr, nullptr};
  EncodePart(d, sink);
  // A part that failed leaves the series where it was, to be written again.
  if (!FinishOutput(d, sink, destination)) return false;
  PartWritten(d);
  return true;
}

RBBoolean YEncEncoder_EncodePartToStream(REALobject instance, REALobject destination) {
  YEncEncoderData* d = Data(instance);
  StreamWriteProc write = destination ? LookUpStreamWrite(destination) : nullptr;
  if (!write) {
    d->lastError = kNilDestinationStream;
    return false;
  }
  if (!PartAvailable(d)) return false;
  ELockObject(destination);
  Sink sink{nullptr, destination, write};
  EncodePart(d, sink);
  PartWritten(d);
  EUnlockObject(destination);
  return true;
}

RBBoolean YEncEncoder_PartsDone(REALobject instance) {
  YEncEncoderData* d = Data(instance);
  return d->multipart == 0 || d->partsDone >= d->totalParts;
}

PluginPropertyRecord YEncEncoderProperties[] = {
    {0, "LastError", "Integer", kMemberFlags, REALDirectAccess(), nullptr, offsetof(YEncEncoderData, lastError), {}},
    {0,
     "LineLength",
     "Integer",
     kMemberFlags,
     REALDirectAccess(),
     REALDirectAccess(),
     offsetof(YEncEncoderData, lineLength),
     {}},
};

PluginMethodRecord YEncEncoderMethods[] = {
    MethodRecord(YEncEncoder_EncodeToFile, "EncodeToFile(source as FolderItem,destination as FolderItem) as Boolean"),
    MethodRecord(YEncEncoder_EncodeToStream,
                 "EncodeToStream(source as FolderItem,destination as IBinaryStreamWriter) as Boolean"),
    MethodRecord(YEncEncoder_BeginMultiPart, "BeginMultiPart(source as FolderItem,partSize as Integer) as Boolean"),
    MethodRecord(YEncEncoder_EndMultiPart, "EndMultiPart()"),
    MethodRecord(YEncEncoder_EncodePartToFile, "EncodePartToFile(destination as FolderItem) as Boolean"),
    MethodRecord(YEncEncoder_EncodePartToStream, "EncodePartToStream(destination as IBinaryStreamWriter) as Boolean"),
    MethodRecord(YEncEncoder_PartsDone, "PartsDone() as Boolean"),
};

REALclassDefinition YEncEncoderClass = {
    .version = kPluginVersion13,
    .name = "YEncEncoder",
    .dataSize = sizeof(YEncEncoderData),
    .constructor = YEncEncoder_Constructor,
    .destructor = YEncEncoder_Destructor,
    .properties = YEncEncoderProperties,
    .propertyCount = std::size(YEncEncoderProperties),
    .methods = YEncEncoderMethods,
    .methodCount = std::size(YEncEncoderMethods),
    .interfaces = "",
};

}  // namespace

void PluginEntry() {
  ResetFrameworkCaches();
  if (!HostPassesVersionGate()) return;
  if (!LoadEntryPoints(kEBuildString | kEUnlockString | kELockString | kEUnlockObject | kELockObject | kEAddString |
                       kEpathFromFolderItem)) {
    return;
  }
  SetClassConsoleSafe(&YEncEncoderClass);
  REALRegisterClass(&YEncEncoderClass);
}
