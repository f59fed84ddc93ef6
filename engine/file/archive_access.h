// archive_access.h - archive-aware file access: the engine's default FileAccessTable.
//
// For every path it first looks for an archive that stands for one of the path's folders
// (the folder's name, a point and the archive extension: "image\a.png" is read from
// "image.pack" when the extension is "pack"), shallowest folder first, and reads the
// member from it; only when no such archive exists does it open the plain file. Open
// archives are kept in a table of 512 with reference counts; the last archive found is
// cached; engine file handles are slot + 0xF0000000, at most 512 open at once.
#pragma once

#include <cstdint>

#include "engine/file/archive.h"
#include "engine/file/file_access.h"

namespace pusher_engine {

constexpr uint32_t kMaxEngineFiles = 512;
constexpr uint32_t kMaxOpenArchives = 512;
constexpr uint32_t kEngineFileHandleBase = 0xF0000000u;
constexpr uint32_t kArchivePathMax = 256;  // full paths of the archive-aware set, terminator included

// The archive-aware set, in slot order.
FileAccessHandle ArchiveFileOpen(const char* path, int useCache, int spare, int asynchronous);  // 0 on failure
int ArchiveFileClose(FileAccessHandle file);
int32_t ArchiveFileTell(FileAccessHandle file);
int ArchiveFileSeek(FileAccessHandle file, int32_t offset, int origin);
uint32_t ArchiveFileRead(void* buffer, uint32_t elementSize, uint32_t count, FileAccessHandle file);
int ArchiveFileEof(FileAccessHandle file);
int ArchiveFileIdleCheckByHandle(FileAccessHandle file);
int ArchiveSetCurrentDir(const char* path);                                      // 0
int ArchiveGetCurrentDir(char* buffer);                                          // 0
FileSearchHandle ArchiveFileFindOpen(const char* pattern, FoundFileInfo* info);  // -1 when nothing matches
int ArchiveFileFindNext(FileSearchHandle search, FoundFileInfo* info);           // 0 / -1
int ArchiveFileFindClose(FileSearchHandle search);                               // 0 / -1

const FileAccessTable& GetArchiveFileAccessTable();

// Archive management.
int StoreArchiveExtension(const char* extension);        // fewer than 64 characters, else the default "OVA"; 0
int OpenArchive(int slotHint, const char* archivePath);  // open-archive slot (reference taken), or -1
void CloseUnusedArchives();                              // closes archives whose reference count is below 1
int CloseAllArchives();                                  // the same; 0
// 0 when an archive stands for one of path's folders (a reference is taken on it): its
// slot, and when asked its path and the member path (upper case) inside it. Else -1.
int ResolveArchivePath(const char* path, int* slot, char* archivePath, char* memberPath);
// Gives back a reference taken by OpenArchive or ResolveArchivePath (never below 0).
void ReleaseArchiveReference(int slot);

// The full upper-case form of path against the current folder (kArchivePathMax bytes);
// -1 when it does not fit.
int MakeArchiveFullPath(const char* path, char* out);
// Wildcards of archive searches: "?" any one byte, "*" up to the first occurrence of the
// pattern byte after it; Shift-JIS characters must match exactly. true on a match.
bool MatchArchiveWildcard(const char* name, const char* pattern);

// For tests: the reference count of an open-archive slot (-1 for an empty slot) and the
// number of open archives and files.
int GetOpenArchiveReferenceCount(int slot);
int GetOpenArchiveCount();
int GetOpenEngineFileCount();

}  // namespace pusher_engine
