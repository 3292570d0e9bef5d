/*
 * Moves compressed bytes through one of two function tables, one over a file descriptor and one
 * over a stream object's looked-up methods. Opening resets the channel and sets its table last, so
 * a failed opening leaves vectors null. Reads hand back their count through the pointer and an
 * error code as the result, while writes report only how many bytes were taken. Closing returns
 * the channel to its reset state.
 */
#include "GzChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HostTable.h"
#include "StringBytes.h"

namespace {

// ---- Files ----

int64_t FileRead(GzChannel* c, uint8_t* dst, uint32_t* count) {
  ssize_t n;
  do {
    n = read(c->fd, dst, *count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *count = 0;
    // The fallback to -1 keeps a failed read from returning 0, which with a count of 0 would look
    // like the end of the file.
    return errno ? errno : -1;
  }
  *count = static_cast<uint32_t>(n);
  return 0;
}

uint32_t FileWrite(GzChannel* c, const uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  // One write may take only part: if 4 of 10 bytes go out, the next call starts at offset 4 with 6
  // left. An interrupted call is repeated; other failures leave a short count for the caller to
  // notice.
  while (done < count) {
    ssize_t n = write(c->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int FileSeek(GzChannel* c, int64_t offset) { return lseek(c->fd, offset, SEEK_SET) < 0 ? -1 : 0; }

int64_t FilePosition(const GzChannel* c) {
  off_t pos = lseek(c->fd, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

// Pipes and special files cannot be synced; that is no failure.
bool FileFlush(GzChannel* c) { return fsync(c->fd) == 0 || errno == EINVAL || errno == EROFS; }

constexpr GzChannelVectors kFileVectors = {FileRead, FileWrite, FileSeek, FilePosition, FileFlush};

bool OpenFile(GzChannel* c, const char* path, int flags) {
  *c = GzChannel{};
  if (!path) return false;
  c->fd = open(path, flags | O_CLOEXEC, 0666);
  struct stat st;
  // Opening a folder read-only can succeed, so the type is checked on the open descriptor.
  if (c->fd < 0 || fstat(c->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    GzChannel_Close(c);
    return false;
  }
  c->vectors = &kFileVectors;
  return true;
}

// ---- Stream objects ----

int64_t ObjectRead(GzChannel* c, uint8_t* dst, uint32_t* count) {
  REALstring str = c->read(c->object, static_cast<RBInteger>(*count));
  int64_t code = c->lastError ? c->lastError(c->object) : 0;
  if (!str) {
    *count = 0;
    return code;
  }
  ByteView bytes = StringBytes(str);
  // Tested before the copy, since dst has room for only *count bytes.
  if (bytes.size() > *count) {
    *count = 0;
    EUnlockString(str);
    return kGzOversizeRead;
  }
  if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
  EUnlockString(str);
  *count = static_cast<uint32_t>(bytes.size());
  c->bytesReceived += static_cast<int64_t>(bytes.size());
  return code;
}

uint32_t ObjectWrite(GzChannel* c, const uint8_t* bytes, uint32_t count) {
  if (!WriteToStream(c->object, c->write, bytes, count)) return 0;
  RBInteger error = 0;
  if (c->lastError) {
    error = c->lastError(c->object);
  } else if (c->errorProperty && !REALGetPropValueInteger(c->object, "LastErrorCode", &error)) {
    // A property that can't be read counts as no error.
    error = 0;
  }
  return error ? 0 : count;
}

int ObjectSeek(GzChannel*, int64_t) { return -1; }

int64_t ObjectPosition(const GzChannel* c) { return c->bytesReceived; }

bool ObjectFlush(GzChannel*) { return true; }

constexpr GzChannelVectors kObjectVectors = {ObjectRead, ObjectWrite, ObjectSeek, ObjectPosition, ObjectFlush};

}  // namespace

bool GzChannel_OpenFileForReading(GzChannel* c, const char* path) { return OpenFile(c, path, O_RDONLY); }

bool GzChannel_OpenFileForWriting(GzChannel* c, const char* path) {
  return OpenFile(c, path, O_RDWR | O_CREAT | O_TRUNC);
}

bool GzChannel_OpenReader(GzChannel* c, REALobject reader) {
  *c = GzChannel{};
  c->read = LookUpStreamRead(reader);
  c->lastError = LookUpStreamLastError(reader);
  if (!c->read) return false;
  c->object = reader;
  c->vectors = &kObjectVectors;
  return true;
}

bool GzChannel_OpenWriter(GzChannel* c, REALobject writer) {
  *c = GzChannel{};
  c->write = LookUpStreamWrite(writer);
  if (!c->write) return false;
  c->lastError = LookUpStreamLastError(writer);
  RBInteger probe = 0;
  // Only whether the property can be read matters here; the probed value is dropped.
  c->errorProperty = !c->lastError && REALGetPropValueInteger(writer, "LastErrorCode", &probe);
  c->object = writer;
  c->vectors = &kObjectVectors;
  return true;
}

bool GzChannel_Close(GzChannel* c) {
  // Resetting fd to -1 afterwards makes a repeated close harmless, even if the system has reused
  // the number.
  bool closed = c->fd < 0 || close(c->fd) == 0;
  *c = GzChannel{};
  return closed;
}
