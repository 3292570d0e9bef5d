// Where a gzip stream's compressed bytes come from and go to: a file, or a
// program's stream object. A channel is opened for one direction and then
// used through three exchangeable vectors (read, write, seek) and the
// position, flush and close steps beside them; the gzip framing never sees
// which kind it has.
//
// - A file is read, or written from its start (it is created or emptied);
//   a folder is refused.
// - A reader object's "Read(Count as Integer) as String" is asked for the
//   bytes, then its "LastError() as Integer" (when it has one) for the
//   code: the code of a read that delivers nothing tells an error from the
//   end. A string longer than asked for delivers nothing and the code
//   kGzOversizeRead.
// - A writer object takes everything handed to its "Write(data as
//   String)", unless its "LastError() as Integer" (or, for a host
//   BinaryStream, which has none, its LastErrorCode property) is not 0
//   afterwards: then it took nothing.
// - Objects cannot seek; the caller keeps them alive while the channel is
//   open.
#pragma once

#include <cstdint>

#include "HostStreams.h"

struct GzChannel;

struct GzChannelVectors {
  // Up to *count bytes into dst; *count becomes the bytes delivered.
  // Returns 0 or the source's error code.
  int64_t (*read)(GzChannel* c, uint8_t* dst, uint32_t* count);
  // The bytes the sink took.
  uint32_t (*write)(GzChannel* c, const uint8_t* bytes, uint32_t count);
  // Moves the source to an absolute offset; 0 or -1.
  int (*seek)(GzChannel* c, int64_t offset);
  // The source's position: bytes delivered by a reader object, or the
  // file's offset.
  int64_t (*position)(const GzChannel* c);
  // A file's bytes to the disk; false when that fails.
  bool (*flush)(GzChannel* c);
};

struct GzChannel {
  const GzChannelVectors* vectors = nullptr;  // null while closed
  int fd = -1;                                // the file; -1 for an object
  REALobject object = nullptr;                // the reader or writer object
  StreamReadProc read = nullptr;
  StreamWriteProc write = nullptr;
  StreamLastErrorProc lastError = nullptr;
  bool errorProperty = false;  // a writer without LastError() that has LastErrorCode
  int64_t bytesReceived = 0;   // delivered by the reader object
};

// The read code for a reader object that returned more than asked.
constexpr int64_t kGzOversizeRead = -21090;

// Each opening gives false, with nothing left open, when the channel cannot
// be had: a file that cannot be opened or is a folder, an object without
// the method its direction needs.
bool GzChannel_OpenFileForReading(GzChannel* c, const char* path);
bool GzChannel_OpenFileForWriting(GzChannel* c, const char* path);
bool GzChannel_OpenReader(GzChannel* c, REALobject reader);
bool GzChannel_OpenWriter(GzChannel* c, REALobject writer);

// Closes the file of a file channel; false when its close fails. A closed
// channel stays closed.
bool GzChannel_Close(GzChannel* c);
