// Path texts: splitting, roots and segments, full and relative paths.
//
// "\" and "/" both separate; the paths these routines build use "\".
// Double-byte characters are stepped over by the current code-page mode
// (IsMultiByteLead), so a second byte of 0x5C is never taken for a separator.
//
// Every output takes its buffer size in bytes (terminator included); a result
// that does not fit is refused with -1 and the buffer is left untouched.
// Inputs and outputs may share storage.
#pragma once

#include <cstddef>

namespace pusher_engine {

// Splits at the last "\", "/" or ":": name gets what follows it, dir what
// precedes it (without the separator). No separator: the whole path is the
// name and dir is "". Either output may be null. 0 / -1.
int SplitDirAndFileName(const char* path, char* name, std::size_t nameSize, char* dir, std::size_t dirSize);

// Copies the root (a drive "C:", or a network root "\\server"; for a path
// that has neither, its first segment) and returns its length, or -1.
int GetPathRoot(const char* path, char* out, std::size_t outSize);

// Copies the bytes up to the next separator or the end; returns their count, or -1.
int GetPathSegment(const char* path, char* out, std::size_t outSize);

// Resolves path against baseFolder (null: the current folder, from the
// provider below). A null path gives the base; a path starting with a
// separator starts at the base's drive; "X:" starts at that drive's root;
// anything else is appended to the base. "." is skipped, ".." drops the last
// segment (never the drive). An empty segment (two separators in a row) is
// refused. 0 / -1.
int MakeFullPath(const char* path, char* out, std::size_t outSize, const char* baseFolder);
// As MakeFullPath, also accepting a network root "\\server" (or "//server")
// in the path or the base; ".." never drops the server name.
int MakeFullPathUnc(const char* path, char* out, std::size_t outSize, const char* baseFolder);

// Expresses filePath relative to baseFolder (null: the current folder), both
// made full first. A different drive gives the file's full path. The result
// resolves back to the same file through MakeFullPath with the same base.
// 0 / -1.
int MakeRelativePath(const char* filePath, const char* baseFolder, char* out, std::size_t outSize);

// Where MakeFullPath gets the current folder: the file-access layer installs
// a provider that writes the folder into buffer and returns 0 (or -1).
// Without a provider (null), paths that need the current folder fail with -1.
using CurrentFolderProvider = int (*)(char* buffer, std::size_t bufferSize);
void SetCurrentFolderProvider(CurrentFolderProvider provider);

}  // namespace pusher_engine
