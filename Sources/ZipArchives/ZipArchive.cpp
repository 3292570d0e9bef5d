// ZipEntry and ZipArchive, the base of both archive classes: the archive
// record and its end, the entry queries and Close.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ZipArchives.h"

// Bridges the host's objects and the zip library: it turns host strings and FolderItems into UTF-8
// paths, owns the archive record behind each object, and registers the entry and archive classes.
// The constructor allocates a zeroed record, a derived class opens it and sets isOpen, and the
// queries test isOpen and the file count before using it. EndArchive closes the record for both
// Close and the destructor and leaves it zeroed, ready to be opened again. An entry object is a
// snapshot: EntryAt fills its data once, and the getters read that without going back to the
// archive.
REALclassRef ZipEntryRef = nullptr;
RBInteger (*String_CountFields)(REALstring, REALstring) = nullptr;
REALstring (*String_NthField)(REALstring, REALstring, RBInteger) = nullptr;
REALobject (*FolderItem_Child)(REALobject, REALstring) = nullptr;
REALobject (*FolderItem_Child2)(REALobject, REALstring, RBBoolean) = nullptr;
void (*FolderItem_CreateAsFolder)(REALobject) = nullptr;
REALobject (*FolderItem_Item)(REALobject, RBInteger) = nullptr;
double gXojoVersion = 0;

// Null means "not looked up yet", so the folder walk fetches its functions again on next use.
// ZipEntryRef is refilled by the archive constructor, and EntryAt returns nil until that has run.
// gXojoVersion keeps its value.
void ResetZipCaches() {
  ZipEntryRef = nullptr;
  String_CountFields = nullptr;
  String_NthField = nullptr;
  FolderItem_Child = nullptr;
  FolderItem_Child2 = nullptr;
  FolderItem_CreateAsFolder = nullptr;
  FolderItem_Item = nullptr;
}

// ok_ remembers whether the host handed out string data, because the destructor may dispose only
// of data it was really given. A null string leaves it false.
Utf8Text::Utf8Text(REALstring s) { ok_ = s && REALGetStringData(s, kREALTextEncodingUTF8, &data_); }

Utf8Text::~Utf8Text() {
  if (ok_) REALDisposeStringData(&data_);
}

// A zero byte would end the path early once it is passed as a C string: "a", 0, "b" would name the
// file "a". Empty text counts as plain, so callers test empty() as well.
bool Utf8Text::plain() const { return ok_ && (data_.length == 0 || !std::memchr(data_.data, 0, data_.length)); }

// A property that reads successfully but holds a null string also gives false, so after true `out`
// is never null.
bool FolderItemString(REALobject item, const char* property, HeldString& out) {
  REALstring s = nullptr;
  if (!item || !REALGetPropValueString(item, property, &s)) return false;
  out.reset(s);
  return s != nullptr;
}

// On failure *out is left untouched, so callers set it beforehand.
bool FolderItemBoolean(REALobject item, const char* property, bool* out) {
  RBBoolean b = 0;
  if (!item || !REALGetPropValueBoolean(item, property, &b)) return false;
  *out = b != 0;
  return true;
}

// On success the record is sure to exist, so the caller can open it at once; *path is written only
// then. On failure the reason is already in lastError.
bool ArchivePathOf(ZipArchiveData* data, REALobject item, std::string* path) {
  HeldString native;
  if (!FolderItemString(item, "NativePath", native)) {
    data->lastError = kErrNoUtf8;
    return false;
  }
  Utf8Text utf8(native.get());
  if (utf8.empty() || !utf8.plain()) {
    data->lastError = kErrNoUtf8;
    return false;
  }
  if (!EnsureArchive(data)) {
    data->lastError = MZ_ZIP_ALLOC_FAILED;
    return false;
  }
  *path = utf8.text();
  return true;
}

// The lookup names the base class, so reader and writer objects yield this same shared block
// beside their own data.
ZipArchiveData* ArchiveData(REALobject instance) {
  return static_cast<ZipArchiveData*>(REALGetClassData(instance, &ZipArchiveClass));
}

bool EnsureArchive(ZipArchiveData* data) {
  if (!data->archive) data->archive = static_cast<mz_zip_archive*>(std::calloc(1, sizeof(mz_zip_archive)));
  return data->archive != nullptr;
}

// Returns 0 when nothing is open, so a second call does no harm. The record's memory stays
// allocated for the next open.
int32_t EndArchive(ZipArchiveData* data) {
  if (!data->isOpen || !data->archive) return 0;
  mz_zip_archive* zip = data->archive;
  // A progress delegate is running inside an adder that still uses this record, so the archive
  // stays open and untouched.
  if (mz_zip_writer_is_adding(zip)) return MZ_ZIP_INVALID_PARAMETER;
  int32_t err = 0;
  if (data->isWriter) {
    if (!mz_zip_writer_finalize_archive(zip)) err = zip->m_last_error;
    // The end runs even after a failed finalize, so the writer is still closed, but the first
    // error is the one reported.
    if (!mz_zip_writer_end(zip) && !err) err = zip->m_last_error;
  } else if (!mz_zip_reader_end(zip)) {
    err = zip->m_last_error;
  }
  // The error code was copied out above because this wipes m_last_error too.
  std::memset(zip, 0, sizeof *zip);
  data->isOpen = 0;
  return err;
}

namespace {

mz_zip_archive_file_stat* EntryData(REALobject entry) {
  return static_cast<mz_zip_archive_file_stat*>(REALGetClassData(entry, &ZipEntryClass));
}

REALstring Utf8String(const char* bytes, size_t n) {
  return REALBuildStringWithEncoding(bytes, static_cast<RBInteger>(n), kREALTextEncodingUTF8);
}

// The index is unsigned, so one comparison is enough; an empty archive has count 0 and rejects
// every index.
bool IndexInRange(ZipArchiveData* data, uint32_t index) {
  return data->isOpen && data->archive && index < mz_zip_get_num_files(data->archive);
}

// ---- ZipEntry ----

void ZipEntry_Constructor(REALobject) {}
void ZipEntry_Destructor(REALobject) {}

uint32_t ZipEntry_GetCRC(REALobject e, intptr_t) { return EntryData(e)->m_crc32; }
uint64_t ZipEntry_GetCompressedSize(REALobject e, intptr_t) { return EntryData(e)->m_comp_size; }
uint64_t ZipEntry_GetUncompressedSize(REALobject e, intptr_t) { return EntryData(e)->m_uncomp_size; }
RBBoolean ZipEntry_GetIsDirectory(REALobject e, intptr_t) { return EntryData(e)->m_is_directory != 0; }
REALstring ZipEntry_GetName(REALobject e, intptr_t) {
  const char* name = EntryData(e)->m_filename;
  return Utf8String(name, std::strlen(name));
}
uint32_t ZipEntry_GetFileIndex(REALobject e, intptr_t) { return EntryData(e)->m_file_index; }
RBBoolean ZipEntry_GetSupported(REALobject e, intptr_t) { return EntryData(e)->m_is_supported != 0; }
RBBoolean ZipEntry_GetEncrypted(REALobject e, intptr_t) { return EntryData(e)->m_is_encrypted != 0; }
REALstring ZipEntry_GetComment(REALobject e, intptr_t) {
  mz_zip_archive_file_stat* st = EntryData(e);
  // The comment's length comes from its recorded size, not from a terminator as the name's does,
  // so zero bytes inside it are kept.
  return Utf8String(st->m_comment, st->m_comment_size);
}

PluginPropertyRecord ZipEntryProperties[] = {
    {0, "CRC32", "UInt32", kMemberFlags, ToProc(ZipEntry_GetCRC), nullptr, 0, {}},
    {0, "CompressedSize", "UInt64", kMemberFlags, ToProc(ZipEntry_GetCompressedSize), nullptr, 0, {}},
    {0, "UncompressedSize", "UInt64", kMemberFlags, ToProc(ZipEntry_GetUncompressedSize), nullptr, 0, {}},
    {0, "IsDirectory", "Boolean", kMemberFlags, ToProc(ZipEntry_GetIsDirectory), nullptr, 0, {}},
    {0, "Name", "String", kMemberFlags, ToProc(ZipEntry_GetName), nullptr, 0, {}},
    {0, "FileIndex", "UInt32", kMemberFlags, ToProc(ZipEntry_GetFileIndex), nullptr, 0, {}},
    {0, "Supported", "Boolean", kMemberFlags, ToProc(ZipEntry_GetSupported), nullptr, 0, {}},
    {0, "Encrypted", "Boolean", kMemberFlags, ToProc(ZipEntry_GetEncrypted), nullptr, 0, {}},
    {0, "Comment", "String", kMemberFlags, ToProc(ZipEntry_GetComment), nullptr, 0, {}},
};

// ---- ZipArchive ----

void ZipArchive_Constructor(REALobject instance) {
  if (!ZipEntryRef) ZipEntryRef = REALGetClassRef("VantrelZipArchives.ZipEntry");
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  data->isWriter = 0;
  data->isOpen = 0;
  // The pointer must be null first, since EnsureArchive allocates only when it is. If that
  // allocation fails it stays null, which later calls test for.
  data->archive = nullptr;
  EnsureArchive(data);
}

void ZipArchive_Destructor(REALobject instance) {
  ZipArchiveData* data = ArchiveData(instance);
  // The archive must be ended before its record is freed. When a derived destructor has already
  // ended it, isOpen is clear and this does nothing.
  EndArchive(data);
  std::free(data->archive);
  data->archive = nullptr;
}

RBInteger ZipArchive_GetEntryCount(REALobject instance, intptr_t) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!data->isOpen || !data->archive) {
    data->lastError = kErrNotOpen;
    return 0;
  }
  return mz_zip_get_num_files(data->archive);
}

RBBoolean ZipArchive_IsOpen(REALobject instance, intptr_t) { return ArchiveData(instance)->isOpen; }

RBBoolean ZipArchive_GetIsZip64(REALobject instance, intptr_t) {
  ZipArchiveData* data = ArchiveData(instance);
  return data->isOpen && mz_zip_is_zip64(data->archive);
}

RBInteger ZipArchive_GetLastError(REALobject instance, intptr_t) { return ArchiveData(instance)->lastError; }

void ZipArchive_ArchiveConstructor(REALobject) {}

// Failure of any kind returns nil and leaves lastError as it was.
REALobject ZipArchive_EntryAt(REALobject instance, uint32_t index) {
  ZipArchiveData* data = ArchiveData(instance);
  if (!IndexInRange(data, index) || !ZipEntryRef) return nullptr;
  REALobject entry = REALnewInstanceWithClass(ZipEntryRef);
  if (!entry) return nullptr;
  if (!mz_zip_file_stat(data->archive, index, EntryData(entry))) {
    // Gives up the new object's reference, as a half-filled entry must not reach the program.
    REALUnlockObject(entry);
    return nullptr;
  }
  return entry;
}

// An index out of range gives false, the same answer as for a file.
RBBoolean ZipArchive_EntryIsDirectory(REALobject instance, uint32_t index) {
  ZipArchiveData* data = ArchiveData(instance);
  return IndexInRange(data, index) && mz_zip_is_file_a_directory(data->archive, index);
}

PluginPropertyRecord ZipArchiveProperties[] = {
    {0, "EntryCount", "Integer", kMemberFlags, ToProc(ZipArchive_GetEntryCount), nullptr, 0, {}},
    {0, "IsOpen", "Boolean", kMemberFlags, ToProc(ZipArchive_IsOpen), nullptr, 0, {}},
    {0, "IsZip64", "Boolean", kMemberFlags, ToProc(ZipArchive_GetIsZip64), nullptr, 0, {}},
    {0, "LastError", "Integer", kMemberFlags, ToProc(ZipArchive_GetLastError), nullptr, 0, {}},
};

PluginMethodRecord ZipArchiveMethods[] = {
    MethodRecord(ZipArchive_ArchiveConstructor, "Constructor()", 0x44),
    MethodRecord(ZipArchive_Close, "Close()"),
    MethodRecord(ZipArchive_EntryAt, "EntryAt(index as UInt32) as ZipEntry"),
    MethodRecord(ZipArchive_EntryIsDirectory, "EntryIsDirectory(index as UInt32) as Boolean"),
    MethodRecord(ZipArchive_EntryName, "EntryName(index as UInt32) as String"),
};

// The adder passes the bytes done so far as currentValue, and setting cancel makes it drop the
// entry.
PluginDelegateRecord ZipArchiveDelegates[] = {
    {"ProgressDelegate(fileName as String, currentValue as UInt64, total as UInt64, ByRef cancel as Boolean)",
     kMemberFlags,
     {}},
};

}  // namespace

REALstring ZipArchive_EntryName(REALobject instance, uint32_t index) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!data->isOpen || !data->archive) {
    data->lastError = kErrNotOpen;
    return nullptr;
  }
  if (index >= mz_zip_get_num_files(data->archive)) {
    data->lastError = kErrIndexOutOfRange;
    return nullptr;
  }
  // The first call only asks for the size, which includes the terminator: "a/b.txt" gives 8, and
  // the string is built from 7 bytes.
  uint32_t size = mz_zip_get_filename(data->archive, index, nullptr, 0);
  // At least one byte is requested, so a null result can only mean that memory ran out.
  auto* name = static_cast<char*>(std::malloc(size ? size : 1));
  if (!name) {
    data->lastError = MZ_ZIP_ALLOC_FAILED;
    return nullptr;
  }
  mz_zip_get_filename(data->archive, index, name, size);
  REALstring result = Utf8String(name, size ? size - 1 : 0);
  std::free(name);
  return result;
}

void ZipArchive_Close(REALobject instance) {
  ZipArchiveData* data = ArchiveData(instance);
  // Success stores 0 and so clears an earlier error. Called from a progress delegate, it stores
  // MZ_ZIP_INVALID_PARAMETER and the archive stays open.
  data->lastError = EndArchive(data);
}

REALclassDefinition ZipEntryClass = {
    .version = kPluginVersion13,
    .name = "ZipEntry",
    .dataSize = sizeof(mz_zip_archive_file_stat),
    .constructor = ZipEntry_Constructor,
    .destructor = ZipEntry_Destructor,
    .properties = ZipEntryProperties,
    .propertyCount = std::size(ZipEntryProperties),
    .interfaces = "",
};

REALclassDefinition ZipArchiveClass = {
    .version = kPluginVersion13,
    .name = "ZipArchive",
    .dataSize = sizeof(ZipArchiveData),
    .constructor = ZipArchive_Constructor,
    .destructor = ZipArchive_Destructor,
    .properties = ZipArchiveProperties,
    .propertyCount = std::size(ZipArchiveProperties),
    .methods = ZipArchiveMethods,
    .methodCount = std::size(ZipArchiveMethods),
    .interfaces = "",
    .delegates = ZipArchiveDelegates,
    .delegateCount = std::size(ZipArchiveDelegates),
};
