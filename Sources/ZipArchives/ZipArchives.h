// What the classes of VTZipArchives share: ZipArchive's instance record,
// the class records, the LastError codes of the classes, the process-wide
// caches, and small holders that release host references and UTF-8 data
// when a member returns.
#pragma once

#include <string>

#include "PluginFrame.h"
#include "ZipCore.h"

struct ZipArchiveData {
  mz_zip_archive* archive;  // owned; never copied (GetArchiveWriter hands the pointer over)
  RBBoolean isOpen;
  int32_t lastError;
  RBBoolean isWriter;
};

// LastError codes of the classes; positive values are the zip layer's.
constexpr int32_t kErrNotOpen = -1;
constexpr int32_t kErrNilArgument = -2;
constexpr int32_t kErrSourceIsFolder = -3;
constexpr int32_t kErrIndexOutOfRange = -4;
constexpr int32_t kErrEntryIsDirectory = -5;
constexpr int32_t kErrSourceIsArchive = -6;  // the file of the archive being written
constexpr int32_t kErrNoUtf8 = -100;

// The longest string the host can hold: a larger entry cannot be extracted
// to a string.
constexpr uint64_t kMaxHostStringBytes = 0x7FFFFFFF;

extern REALclassDefinition ZipEntryClass;
extern REALclassDefinition ZipArchiveClass;
extern REALclassDefinition ZipArchiveReaderClass;
extern REALclassDefinition ZipArchiveWriterClass;

// Process-wide caches, cleared by PluginEntry and filled on first use.
extern REALclassRef ZipEntryRef;
extern RBInteger (*String_CountFields)(REALstring source, REALstring separator);
extern REALstring (*String_NthField)(REALstring source, REALstring separator, RBInteger index);
extern REALobject (*FolderItem_Child)(REALobject folder, REALstring name);
extern REALobject (*FolderItem_Child2)(REALobject folder, REALstring name, RBBoolean followAlias);
extern void (*FolderItem_CreateAsFolder)(REALobject folder);
extern REALobject (*FolderItem_Item)(REALobject folder, RBInteger index);
extern double gXojoVersion;
void ResetZipCaches();

ZipArchiveData* ArchiveData(REALobject instance);

// A zero-filled archive record for the object when it has none (a failed
// allocation earlier); false when none can be had.
bool EnsureArchive(ZipArchiveData* data);

// Ends the open archive (a writer is finalised first), then zeroes the
// record and marks the object closed. Returns the first error, 0 when all
// went well. An archive whose adder is reporting progress is left open
// and gives 24.
int32_t EndArchive(ZipArchiveData* data);

// Shared members.
REALstring ZipArchive_EntryName(REALobject instance, uint32_t index);
void ZipArchive_Close(REALobject instance);

// A string or object reference the member took, released when it returns.
template <class T, void (*Unlock)(T)>
class Held {
 public:
  explicit Held(T v = nullptr) : v_(v) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { Unlock(v_); }
  T get() const { return v_; }
  void reset(T v) {
    Unlock(v_);
    v_ = v;
  }
  T release() {
    T v = v_;
    v_ = nullptr;
    return v;
  }

 private:
  T v_;
};
using HeldString = Held<REALstring, REALUnlockString>;
using HeldObject = Held<REALobject, REALUnlockObject>;

// A host string's bytes in UTF-8 for the length of a member.
class Utf8Text {
 public:
  explicit Utf8Text(REALstring s);
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  ~Utf8Text();
  bool available() const { return ok_; }
  bool empty() const { return !ok_ || data_.length == 0; }
  const char* bytes() const { return static_cast<const char*>(data_.data); }
  size_t size() const { return ok_ ? data_.length : 0; }
  // True when the text can serve as a path or entry name: no zero byte
  // inside, which would cut it short.
  bool plain() const;
  std::string text() const { return ok_ ? std::string(bytes(), data_.length) : std::string(); }

 private:
  REALstringData data_{};
  bool ok_ = false;
};

// The FolderItem's "NativePath" as a C path for the archive: LastError -100
// when it is not available as non-empty UTF-8, 16 when the object has no
// archive record; false then.
bool ArchivePathOf(ZipArchiveData* data, REALobject item, std::string* path);

// A FolderItem's string or Boolean property; false when it cannot be read.
bool FolderItemString(REALobject item, const char* property, HeldString& out);
bool FolderItemBoolean(REALobject item, const char* property, bool* out);
