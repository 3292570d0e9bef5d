/*
 * Implements three classes whose objects stand at the ends of a data stream: one collects what is
 * written, one serves prepared bytes, and one copies bytes out of a buffer object. Each object
 * carries a record of plain pointers and numbers that its hook fills and its destructor frees. The
 * registered methods are called through the host, while the functions at the end reach into the
 * same records to prepare data, provoke errors and read results. RegisterProgramClasses must run
 * first, because it makes the classes known by name and gets the offsets the record accessors add.
 */
#include "ProgramClasses.h"

#include <algorithm>
#include <iterator>

#include "HostInternal.h"

namespace vthost {

namespace {

// Goes by the length and not by a terminator, so zero bytes survive. A null pointer from the host
// becomes an empty string.
std::string Bytes(REALstring s) {
  size_t n = 0;
  const char* p = Host::current().stringBytes(s, &n);
  return p ? std::string(p, n) : std::string();
}

// ---- TestStreamWriter ----

struct WriterData {
  // Writer_Hook allocates both containers and Writer_Destructor deletes them, as the record itself
  // is only assigned as a block.
  std::string* bytes;
  std::vector<size_t>* pieces;
  RBInteger lastError;
  // The error to come, while lastError is the outcome of the latest Write; setting this changes
  // nothing until the next Write.
  RBInteger failWith;
};
extern REALclassDefinition gWriterClass;
WriterData* W(REALobject o) {
  return reinterpret_cast<WriterData*>(reinterpret_cast<char*>(o) + gWriterClass.dataOffset);
}

void Writer_Hook(REALobject o) { *W(o) = WriterData{new std::string, new std::vector<size_t>, 0, 0}; }
void Writer_Destructor(REALobject o) {
  delete W(o)->bytes;
  delete W(o)->pieces;
}
void Writer_Write(REALobject o, REALstring data) {
  WriterData* w = W(o);
  // Set on each Write, so clearing failWith also clears lastError at the next one. A failing Write
  // stores no bytes and adds no piece.
  w->lastError = w->failWith;
  if (w->failWith) return;
  std::string bytes = Bytes(data);
  w->bytes->append(bytes);
  // An empty Write still adds a piece, of length 0, so the list also counts the successful calls.
  w->pieces->push_back(bytes.size());
}
RBInteger Writer_LastError(REALobject o) { return W(o)->lastError; }

PluginMethodRecord gWriterMethods[] = {
    {Fn(Writer_Write), nullptr, "Write(data as String)", 4, 0, nullptr},
    {Fn(Writer_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
};
REALclassDefinition gWriterClass = {
    .version = 13,
    .name = "TestStreamWriter",
    .dataSize = sizeof(WriterData),
    .constructor = Writer_Hook,
    .destructor = Writer_Destructor,
    .methods = gWriterMethods,
    .methodCount = std::size(gWriterMethods),
    .interfaces = "IStreamWriter,IBinaryStreamWriter",
};

// ---- TestStreamReader ----

struct ReaderData {
  std::string* bytes;
  // Never passes the size of bytes, because Reader_Read clips to what is left; the subtraction
  // there relies on it.
  size_t pos;
  RBInteger chunk;
  RBInteger lastError;
  RBInteger extra;  // bytes served beyond the count asked
};
extern REALclassDefinition gReaderClass;
ReaderData* R(REALobject o) {
  return reinterpret_cast<ReaderData*>(reinterpret_cast<char*>(o) + gReaderClass.dataOffset);
}

void Reader_Hook(REALobject o) { *R(o) = ReaderData{new std::string, 0, 0, 0, 0}; }
void Reader_Destructor(REALobject o) { delete R(o)->bytes; }
REALstring Reader_Read(REALobject o, RBInteger count) {
  ReaderData* r = R(o);
  // An error stops the read before anything is consumed, so pos stays where it was.
  if (r->lastError) return nullptr;
  size_t want = count < 0 ? 0 : static_cast<size_t>(count);
  // With chunk 4, extra 2 and a count of 10, the request is cut to 4 and then raised to 6. With
  // chunk -8 it is 8 whatever the count and extra are. If only 3 bytes are left, both answer 3.
  if (r->chunk > 0) want = std::min(want, static_cast<size_t>(r->chunk));
  want += static_cast<size_t>(r->extra);
  if (r->chunk < 0) want = static_cast<size_t>(-r->chunk);
  want = std::min(want, r->bytes->size() - r->pos);
  REALstring s =
      Host::current().newString(r->bytes->data() + r->pos, static_cast<int64_t>(want), kREALTextEncodingUnknown);
  r->pos += want;
  return s;
}
// True at once for a reader without data, and otherwise as soon as the last byte is served, with
// no empty Read needed first.
RBBoolean Reader_EOF(REALobject o) { return R(o)->pos >= R(o)->bytes->size() ? 1 : 0; }
RBInteger Reader_LastError(REALobject o) { return R(o)->lastError; }

PluginMethodRecord gReaderMethods[] = {
    {Fn(Reader_Read), nullptr, "Read(Count as Integer) as String", 4, 0, nullptr},
    {Fn(Reader_EOF), nullptr, "EOF() as Boolean", 4, 0, nullptr},
    {Fn(Reader_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
};
REALclassDefinition gReaderClass = {
    .version = 13,
    .name = "TestStreamReader",
    .dataSize = sizeof(ReaderData),
    .constructor = Reader_Hook,
    .destructor = Reader_Destructor,
    .methods = gReaderMethods,
    .methodCount = std::size(gReaderMethods),
    .interfaces = "IStreamReader,IBinaryStreamReader",
};

// ---- TestBlockWriter ----

struct BlockWriterData {
  std::string* bytes;
  // Holds a reference: the host locks the object when it stores it through the "Buffer" property,
  // and the destructor unlocks it.
  REALobject buffer;
  RBInteger lastError;
};
extern REALclassDefinition gBlockWriterClass;
BlockWriterData* B(REALobject o) {
  return reinterpret_cast<BlockWriterData*>(reinterpret_cast<char*>(o) + gBlockWriterClass.dataOffset);
}

void BlockWriter_Hook(REALobject o) { *B(o) = BlockWriterData{new std::string, nullptr, 0}; }
void BlockWriter_Destructor(REALobject o) {
  delete B(o)->bytes;
  Host::current().unlockObject(B(o)->buffer);
}
void BlockWriter_WriteBlock(REALobject o, RBInteger count) {
  BlockWriterData* b = B(o);
  Host& h = Host::current();
  // No buffer counts as zero bytes, so WriteBlock(0) succeeds on it and WriteBlock(1) sets the
  // error.
  std::string bytes = b->buffer ? h.memoryBlockBytes(Object::Share(b->buffer)) : std::string();
  // The sign is tested first because a negative count would turn into a huge size_t. A count
  // beyond the buffer copies nothing at all, not the part that exists.
  if (count < 0 || static_cast<size_t>(count) > bytes.size()) {
    b->lastError = -1;
    return;
  }
  b->lastError = 0;
  b->bytes->append(bytes, 0, static_cast<size_t>(count));
}
RBInteger BlockWriter_LastError(REALobject o) { return B(o)->lastError; }

// Direct access has no accessor functions: the host reads and writes the field at this offset
// within the record, and manages its references.
PluginPropertyRecord gBlockWriterProperties[] = {
    {0, "Buffer", "MemoryBlock", 4, REALDirectAccess(), REALDirectAccess(), offsetof(BlockWriterData, buffer), {}},
};
PluginMethodRecord gBlockWriterMethods[] = {
    {Fn(BlockWriter_WriteBlock), nullptr, "WriteBlock(count as Integer)", 4, 0, nullptr},
    {Fn(BlockWriter_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
};
REALclassDefinition gBlockWriterClass = {
    .version = 13,
    .name = "TestBlockWriter",
    .dataSize = sizeof(BlockWriterData),
    .constructor = BlockWriter_Hook,
    .destructor = BlockWriter_Destructor,
    .properties = gBlockWriterProperties,
    .propertyCount = std::size(gBlockWriterProperties),
    .methods = gBlockWriterMethods,
    .methodCount = std::size(gBlockWriterMethods),
    .interfaces = "IBlockWriter",
};

}  // namespace

void RegisterProgramClasses(Host& host) {
  for (REALclassDefinition* def : {&gWriterClass, &gReaderClass, &gBlockWriterClass}) {
    def->dataOffset = 0;  // a record left from an earlier Host in this process
    host.registerClass(def);
  }
}

Object NewStreamWriter(Host& host) { return host.newInstance("TestStreamWriter"); }
// The accessors from here on do not check the class, so the object must be of the matching one.
// The references they return last only as long as the object.
std::string& StreamWriterBytes(const Object& writer) { return *W(writer.get())->bytes; }
std::vector<size_t>& StreamWriterPieces(const Object& writer) { return *W(writer.get())->pieces; }
void SetStreamWriterError(const Object& writer, int64_t error) { W(writer.get())->failWith = error; }

Object NewStreamReader(Host& host, std::string data, int64_t chunk) {
  Object reader = host.newInstance("TestStreamReader");
  *R(reader.get())->bytes = std::move(data);
  R(reader.get())->chunk = chunk;
  return reader;
}
// Unlike the writer's error this one shows at once: LastError answers it even before a Read.
void SetStreamReaderError(const Object& reader, int64_t error) { R(reader.get())->lastError = error; }
void SetStreamReaderExtra(const Object& reader, int64_t extra) { R(reader.get())->extra = extra; }

Object NewBlockWriter(Host& host, const Object& buffer) {
  Object writer = host.newInstance("TestBlockWriter");
  writer.set("Buffer", buffer);
  return writer;
}
std::string& BlockWriterBytes(const Object& writer) { return *B(writer.get())->bytes; }

}  // namespace vthost
