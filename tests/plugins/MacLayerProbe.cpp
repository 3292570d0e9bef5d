// A test-only module (interface 11) built on the shared Macintosh-format
// layer, so that tests drive it through the host as the format deliverables
// will:
// - StepProbeEncoder: a pull encoder of three sections (a 13-byte header
//   "PROBE" + the body length, the body, "END") on the BlockStream helpers;
// - StepProbeDecoder: the push decoder of the same stream, an IBlockWriter;
// - EventProbe: a class with an event whose constructor hook fetches its
//   handler under the host entry name "GetEventInstance";
// - MacFileProbe: shared methods over the FolderItem part of MacFileAccess.
#include <iterator>
#include <string>

#include "BlockStream.h"
#include "HostTable.h"
#include "MacFolderItems.h"
#include "PluginFrame.h"
#include "PropHelpers.h"

namespace {

// Five bytes of "PROBE" and eight bytes of body length.
constexpr RBInteger kHeaderBytes = 13;
// The array also holds a terminating NUL, which is not part of the stream; kTrailerBytes therefore
// says 3, not sizeof.
const char kTrailer[] = "END";
constexpr RBInteger kTrailerBytes = 3;

// The value depends only on the position, so the body is the same however the reads are split, and
// a test can compute it. The cast keeps the low 8 bits: positions 0, 1 and 2 give 7, 138 and 13
// (269 - 256).
uint8_t BodyByte(RBInteger i) { return static_cast<uint8_t>(i * 131 + 7); }

std::string Bytes(REALstring s) {
  size_t n = 0;
  const void* p = REALGetStringContents(s, &n);
  return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

// ---- StepProbeEncoder ----

struct EncoderData;
using EncoderStep = EncodingStep<EncoderData>;

// The encoder is a state machine: step is the function that delivers the current section, and done
// is the position inside that section. Encoder_Hook gives every field its first value.
struct EncoderData {
  BlockStreamFields stream;
  EncoderStep step;
  RBInteger lastError;
  RBInteger bodyLength;
  RBInteger done;  // bytes of the current section delivered
};

// Declared ahead because Enc needs the address of the definition, while the definition's tables
// need the functions that call Enc.
extern REALclassDefinition EncoderClass;
EncoderData* Enc(REALobject o) { return static_cast<EncoderData*>(REALGetClassData(o, &EncoderClass)); }

// The end state. It delivers nothing and never leaves itself; Encoder_EOF recognises the end by
// comparing step with this function.
RBInteger Encoder_Done(EncoderData*, uint8_t*, RBInteger) { return 0; }
RBInteger Encoder_Trailer(EncoderData* d, uint8_t* out, RBInteger capacity);
RBInteger Encoder_Body(EncoderData* d, uint8_t* out, RBInteger capacity);

// Delivers from a section of `total` bytes; at its end the next step.
template <class Byte>
RBInteger Deliver(EncoderData* d, uint8_t* out, RBInteger capacity, RBInteger total, Byte byte, EncoderStep next) {
  // One call never crosses into the next section. With a capacity of 4 the 13-byte header takes
  // four calls, of 4, 4, 4 and 1 bytes, and the body starts only with the fifth.
  RBInteger n = std::min(capacity, total - d->done);
  for (RBInteger i = 0; i < n; ++i) out[i] = byte(d->done + i);
  d->done += n;
  // n never exceeds what is left, so done meets total exactly. It must go back to 0 together with
  // the change of step, since the next section counts from its own start.
  if (d->done == total) {
    d->done = 0;
    d->step = next;
  }
  return n;
}

// An empty body is passed over by going straight to the trailer. Entering Encoder_Body with length
// 0 would deliver 0 bytes while the trailer is still to come.
RBInteger Encoder_Header(EncoderData* d, uint8_t* out, RBInteger capacity) {
  return Deliver(
      d, out, capacity, kHeaderBytes,
      [d](RBInteger i) {
        // The length goes out most significant byte first: position 5 shifts by 56 and position 12
        // by 0. A body of 300 bytes ends the header with 1 and 44.
        return i < 5 ? static_cast<uint8_t>("PROBE"[i]) : static_cast<uint8_t>(d->bodyLength >> (8 * (12 - i)));
      },
      d->bodyLength > 0 ? Encoder_Body : Encoder_Trailer);
}
RBInteger Encoder_Body(EncoderData* d, uint8_t* out, RBInteger capacity) {
  return Deliver(d, out, capacity, d->bodyLength, BodyByte, Encoder_Trailer);
}
RBInteger Encoder_Trailer(EncoderData* d, uint8_t* out, RBInteger capacity) {
  return Deliver(
      d, out, capacity, kTrailerBytes, [](RBInteger i) { return static_cast<uint8_t>(kTrailer[i]); }, Encoder_Done);
}

// What the current section can still deliver.
RBInteger Encoder_Left(const EncoderData* d) {
  // Only the current section counts, not the rest of the stream: a new encoder with a 10-byte body
  // answers 13 here, not 26.
  if (d->step == Encoder_Header) return kHeaderBytes - d->done;
  if (d->step == Encoder_Body) return d->bodyLength - d->done;
  if (d->step == Encoder_Trailer) return kTrailerBytes - d->done;
  return 0;
}

// The object starts in the end state, so until Encoder_Constructor accepts a length it reports EOF
// and has nothing to deliver.
void Encoder_Hook(REALobject o) {
  EncoderData* d = Enc(o);
  BlockStream_Init(&d->stream);
  d->step = Encoder_Done;
  d->lastError = d->bodyLength = d->done = 0;
}
void Encoder_Destructor(REALobject o) { BlockStream_Release(&Enc(o)->stream); }
// The buffer is set before the length is checked, so a refused object has it too. A negative
// length records -1001 and leaves step as it was, which on a new object is the end state.
void Encoder_Constructor(REALobject o, RBInteger bodyLength, REALobject buffer) {
  EncoderData* d = Enc(o);
  BlockStream_SetBuffer(&d->stream, buffer);
  if (bodyLength < 0) {
    d->lastError = -1001;
    return;
  }
  d->bodyLength = bodyLength;
  d->done = 0;
  d->step = Encoder_Header;
}
REALstring Encoder_Read(REALobject o, RBInteger count) {
  EncoderData* d = Enc(o);
  return BlockStream_Read(d, d->step, count, Encoder_Left(d));
}
RBInteger Encoder_ReadBlock(REALobject o) { return BlockStream_EncodeBlock(Enc(o), Enc(o)->step, &Enc(o)->stream); }
// True as soon as the last trailer byte is out, because Deliver changes step in the same call that
// finishes a section. No extra empty read is needed.
RBBoolean Encoder_EOF(REALobject o) { return Enc(o)->step == Encoder_Done; }
RBInteger Encoder_LastError(REALobject o) { return Enc(o)->lastError; }
// Drops whatever is undelivered. The old value of done does no harm, as neither Encoder_Done nor
// Encoder_Left looks at it in this state.
void Encoder_Close(REALobject o) { Enc(o)->step = Encoder_Done; }
void Encoder_Bind(REALobject o, REALobject writer) { BlockStream_Bind(&Enc(o)->stream, writer); }
void Encoder_ProcessBoundBlock(REALobject o) { BlockStream_ProcessBoundBlock(Enc(o), Enc(o)->step, &Enc(o)->stream); }
REALobject Encoder_GetBuffer(REALobject o, intptr_t) { return BlockStream_GetBuffer(&Enc(o)->stream); }
void Encoder_SetBuffer(REALobject o, intptr_t, REALobject block) { BlockStream_SetBuffer(&Enc(o)->stream, block); }

PluginPropertyRecord EncoderProperties[] = {
    {.name = "Buffer",
     .type = "MemoryBlock",
     .flags = kMemberFlags,
     .getter = ToProc(Encoder_GetBuffer),
     .setter = ToProc(Encoder_SetBuffer)},
};
// Encode and Read share one function, as do EncodeBlock and ReadBlock, so a change to either
// function shows under both names.
PluginMethodRecord EncoderMethods[] = {
    MethodRecord(Encoder_Constructor, "Constructor(bodyLength as Integer,buffer as MemoryBlock)"),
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
// The constructor field is the hook that prepares the data; the Constructor that programs call
// with a length is an ordinary entry in EncoderMethods.
REALclassDefinition EncoderClass = {
    .version = kPluginVersion11,
    .name = "StepProbeEncoder",
    .dataSize = sizeof(EncoderData),
    .constructor = Encoder_Hook,
    .destructor = Encoder_Destructor,
    .properties = EncoderProperties,
    .propertyCount = std::size(EncoderProperties),
    .methods = EncoderMethods,
    .methodCount = std::size(EncoderMethods),
    .interfaces = "IBinaryStreamReader,IBlockReader",
};

// ---- StepProbeDecoder ----

struct DecoderData;
using DecoderStep = DecodingStep<DecoderData>;

// Between writes everything the decoder knows is kept here, so the stream may be cut at any byte.
// Header and trailer are gathered in scratch, while body bytes go directly to body.
struct DecoderData {
  BlockStreamFields stream;
  DecoderStep step;
  RBInteger lastError;
  RBInteger held;  // bytes collected in scratch
  // Sized for the header, the longer of the two pieces gathered here; a longer trailer would need
  // this to grow.
  uint8_t scratch[kHeaderBytes];
  uint64_t bodyLeft;
  // Owned: made by Decoder_Hook and deleted by Decoder_Destructor. It is a pointer because the
  // hook, not a C++ constructor, sets up this struct.
  std::string* body;
};

extern REALclassDefinition DecoderClass;
DecoderData* Dec(REALobject o) { return static_cast<DecoderData*>(REALGetClassData(o, &DecoderClass)); }

// A count of 0 must pass without error, because Decoder_Trailer calls this even when nothing
// follows the trailer. Surplus bytes replace any earlier error code with -3.
void Decoder_Done(DecoderData* d, const uint8_t*, RBInteger count) {
  if (count > 0) d->lastError = -3;  // bytes after the end
}
// Until all three bytes have arrived there is no trailer to check, and the step stays as it is for
// the next write.
void Decoder_Trailer(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  const uint8_t* trailer = CollectBytes(d->scratch, &d->held, kTrailerBytes, &bytes, &count);
  if (!trailer) return;
  // A wrong trailer is recorded but still ends the stream.
  if (std::string(reinterpret_cast<const char*>(trailer), kTrailerBytes) != kTrailer) d->lastError = -2;
  d->step = Decoder_Done;
  d->step(d, bytes, count);
}
void Decoder_Body(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  const uint8_t* start = bytes;
  // SkipBytes moves the bytes pointer, so the saved start is what tells how much of this write
  // belongs to the body. A part of the body is appended at once, not held until the rest comes.
  bool whole = SkipBytes(&d->bodyLeft, &bytes, &count);
  d->body->append(reinterpret_cast<const char*>(start), static_cast<size_t>(bytes - start));
  if (!whole) return;
  d->step = Decoder_Trailer;
  d->step(d, bytes, count);
}
void Decoder_Header(DecoderData* d, const uint8_t* bytes, RBInteger count) {
  const uint8_t* header = CollectBytes(d->scratch, &d->held, kHeaderBytes, &bytes, &count);
  if (!header) return;
  if (std::string(reinterpret_cast<const char*>(header), 5) != "PROBE") {
    // The rest of this write is dropped without calling Decoder_Done, which would replace -1 with
    // -3.
    d->lastError = -1;
    d->step = Decoder_Done;
    return;
  }
  d->bodyLeft = 0;
  // The inverse of the encoder's header: each byte pushes the earlier ones up by 8 bits, so final
  // bytes 1 and 44 give 1 * 256 + 44 = 300.
  for (int i = 5; i < kHeaderBytes; ++i) d->bodyLeft = d->bodyLeft << 8 | header[i];
  // A length of 0 goes directly to the trailer, as in the encoder.
  d->step = d->bodyLeft ? Decoder_Body : Decoder_Trailer;
  // The next step gets the remaining bytes at once, so a single write may carry the whole stream.
  d->step(d, bytes, count);
}

// Unlike the encoder, the decoder is ready for input from the hook on; Decoder_Constructor adds
// only the buffer.
void Decoder_Hook(REALobject o) {
  DecoderData* d = Dec(o);
  BlockStream_Init(&d->stream);
  d->step = Decoder_Header;
  d->lastError = d->held = 0;
  d->bodyLeft = 0;
  d->body = new std::string;
}
void Decoder_Destructor(REALobject o) {
  BlockStream_Release(&Dec(o)->stream);
  delete Dec(o)->body;
}
void Decoder_Constructor(REALobject o, REALobject buffer) { BlockStream_SetBuffer(&Dec(o)->stream, buffer); }
void Decoder_Write(REALobject o, REALstring data) { BlockStream_Decode(Dec(o), Dec(o)->step, data); }
void Decoder_WriteBlock(REALobject o, RBInteger count) {
  BlockStream_DecodeBlock(Dec(o), Dec(o)->step, &Dec(o)->stream, count);
}
RBInteger Decoder_LastError(REALobject o) { return Dec(o)->lastError; }
// Gives the body received so far, also in the middle of the stream.
REALstring Decoder_GetBody(REALobject o) {
  const std::string& b = *Dec(o)->body;
  return EBuildString(b.data(), static_cast<RBInteger>(b.size()));
}
// Complete means only that no more input is expected: a bad header or trailer leads here too, so
// LastError must be checked as well.
RBBoolean Decoder_Complete(REALobject o) { return Dec(o)->step == Decoder_Done; }
REALobject Decoder_GetBuffer(REALobject o, intptr_t) { return BlockStream_GetBuffer(&Dec(o)->stream); }
void Decoder_SetBuffer(REALobject o, intptr_t, REALobject block) { BlockStream_SetBuffer(&Dec(o)->stream, block); }

PluginPropertyRecord DecoderProperties[] = {
    {.name = "Buffer",
     .type = "MemoryBlock",
     .flags = kMemberFlags,
     .getter = ToProc(Decoder_GetBuffer),
     .setter = ToProc(Decoder_SetBuffer)},
};
PluginMethodRecord DecoderMethods[] = {
    MethodRecord(Decoder_Constructor, "Constructor(buffer as MemoryBlock)"),
    MethodRecord(Decoder_Write, "Decode(data as String)"),
    MethodRecord(Decoder_WriteBlock, "DecodeBlock(count as Integer)"),
    MethodRecord(Decoder_Write, "Write(data as String)"),
    MethodRecord(Decoder_WriteBlock, "WriteBlock(count as Integer)"),
    MethodRecord(Decoder_LastError, "LastError() as Integer"),
    MethodRecord(Decoder_GetBody, "Body() as String"),
    MethodRecord(Decoder_Complete, "Complete() as Boolean"),
};
REALclassDefinition DecoderClass = {
    .version = kPluginVersion11,
    .name = "StepProbeDecoder",
    .dataSize = sizeof(DecoderData),
    .constructor = Decoder_Hook,
    .destructor = Decoder_Destructor,
    .properties = DecoderProperties,
    .propertyCount = std::size(DecoderProperties),
    .methods = DecoderMethods,
    .methodCount = std::size(DecoderMethods),
    .interfaces = "IBinaryStreamWriter,IBlockWriter",
};

// ---- EventProbe ----

using ValueHandler = RBInteger (*)(REALobject, RBInteger);
struct EventData {
  ValueHandler onValue;  // fetched by the hook
};
extern REALclassDefinition EventClass;
// The class definition registers this record and Event_Hook asks for the handler by its address,
// so both must use the same one.
PluginEventRecord EventProbeEvents[] = {{.declaration = "OnValue(x as Integer) as Integer"}};

void Event_Hook(REALobject o) {
  using GetEventInstanceProc = REALproc (*)(REALobject, PluginEventRecord*);
  // The entry is looked up by name at run time and may be missing; onValue is then null, and
  // Event_Fire copes with that.
  auto get = reinterpret_cast<GetEventInstanceProc>(HCallResolver("GetEventInstance"));
  static_cast<EventData*>(REALGetClassData(o, &EventClass))->onValue =
      get ? reinterpret_cast<ValueHandler>(get(o, &EventProbeEvents[0])) : nullptr;
}
// Without a handler the result is -1, which a handler returning -1 would give as well.
RBInteger Event_Fire(REALobject o, RBInteger x) {
  ValueHandler h = static_cast<EventData*>(REALGetClassData(o, &EventClass))->onValue;
  return h ? h(o, x) : -1;
}

PluginMethodRecord EventMethods[] = {MethodRecord(Event_Fire, "Fire(x as Integer) as Integer")};
REALclassDefinition EventClass = {
    .version = kPluginVersion11,
    .name = "EventProbe",
    .dataSize = sizeof(EventData),
    .constructor = Event_Hook,
    .methods = EventMethods,
    .methodCount = std::size(EventMethods),
    .events = EventProbeEvents,
    .eventCount = std::size(EventProbeEvents),
};

// ---- MacFileProbe ----

REALstring MacFile_PathOf(REALobject f) {
  std::string path;
  // The path starts out empty, so if the helper puts nothing in it the caller gets an empty
  // string.
  MacFileAccess_PathOf(f, &path);
  return EBuildString(path.data(), static_cast<RBInteger>(path.size()));
}
REALobject MacFile_ChildFile(REALobject folder, REALstring name, RBInteger* err) {
  std::string n = Bytes(name);
  int code = 0;
  // The name is passed as bytes and a length, with no terminator needed. The helper's int code
  // goes through a local because the caller's ByRef Integer is an RBInteger, which may be wider.
  REALobject f = MacFileAccess_ChildFile(folder, reinterpret_cast<const uint8_t*>(n.data()), n.size(), &code);
  *err = code;
  return f;
}
REALobject MacFile_SiblingFile(REALobject file, REALstring name, RBInteger* err) {
  std::string n = Bytes(name);
  int code = 0;
  REALobject f = MacFileAccess_SiblingFile(file, reinterpret_cast<const uint8_t*>(n.data()), n.size(), &code);
  *err = code;
  return f;
}
RBInteger MacFile_RenameFile(REALobject f, REALstring name) {
  std::string n = Bytes(name);
  return MacFileAccess_RenameFolderItem(f, reinterpret_cast<const uint8_t*>(n.data()), n.size());
}

PluginMethodRecord MacFileShared[] = {
    MethodRecord(MacFile_PathOf, "PathOf(f as FolderItem) as String"),
    MethodRecord(MacFile_ChildFile,
                 "ChildFile(folder as FolderItem,name as String,ByRef err as Integer) as FolderItem"),
    MethodRecord(MacFile_SiblingFile, "SiblingFile(f as FolderItem,name as String,ByRef err as Integer) as FolderItem"),
    MethodRecord(MacFile_RenameFile, "RenameFile(f as FolderItem,name as String) as Integer"),
};
REALclassDefinition MacFileClass = {
    .version = kPluginVersion11,
    .name = "MacFileProbe",
    .sharedMethods = MacFileShared,
    .sharedMethodCount = std::size(MacFileShared),
};

}  // namespace

// If an entry point of either group is missing, none of the four classes is registered.
void PluginEntry() {
  ResetPropHelpers();
  if (!LoadEntryPoints(kBlockStreamEntries | kMacFolderItemEntries)) return;
  // A class defined above reaches the host only if it is listed here.
  static REALclassDefinition* const kClasses[] = {&EncoderClass, &DecoderClass, &EventClass, &MacFileClass};
  RegisterConsoleSafeClasses(kClasses);
}
