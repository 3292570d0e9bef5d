// Classes a test program defines, with the same records a plug-in uses: a
// stream writer that collects bytes, a stream reader that serves chunks and
// a block writer that consumes its buffer. Plug-ins find their methods by
// declaration, as they would on a program's objects.
#pragma once

#include <string>
#include <vector>

#include "Host.h"

namespace vthost {

// Registers TestStreamWriter ("IStreamWriter,IBinaryStreamWriter"),
// TestStreamReader ("IStreamReader,IBinaryStreamReader") and
// TestBlockWriter ("IBlockWriter") as program classes.
void RegisterProgramClasses(Host& host);

Object NewStreamWriter(Host& host);
std::string& StreamWriterBytes(const Object& writer);
// The length of each Write's data, in order.
std::vector<size_t>& StreamWriterPieces(const Object& writer);
// Every later Write fails with this LastError (0: none fail).
void SetStreamWriterError(const Object& writer, int64_t error);

// Serves `data` in pieces of at most `chunk` bytes (0: as much as asked).
// A negative chunk makes a careless reader: every Read answers with -chunk
// bytes (or what is left), whatever count was asked for.
Object NewStreamReader(Host& host, std::string data, int64_t chunk = 0);
void SetStreamReaderError(const Object& reader, int64_t error);
// Every later Read returns up to `extra` bytes more than it was asked for.
void SetStreamReaderExtra(const Object& reader, int64_t extra);

// Collects the first `count` bytes of its "Buffer" at every WriteBlock.
Object NewBlockWriter(Host& host, const Object& buffer);
std::string& BlockWriterBytes(const Object& writer);

}  // namespace vthost
