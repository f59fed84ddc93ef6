// temp_file_win.cpp - MakeTempFile: a new empty file in the system's temporary folder.
#include <windows.h>

#include <cstring>

#include "engine/file/file_access.h"

namespace pusher_engine {

void* MakeTempFile(char* name) {
    char folder[MAX_PATH + 2];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length > MAX_PATH - 1) return nullptr;
    if (folder[length - 1] != '\\') {
        folder[length] = '\\';
        folder[length + 1] = '\0';
    }
    char unique[MAX_PATH];
    if (GetTempFileNameA(folder, "tmp", 0, unique) == 0) return nullptr;  // creates the file

    char full[kFilePathMax];
    DWORD fullLength = GetFullPathNameA(unique, sizeof full, full, nullptr);
    if (fullLength == 0 || fullLength >= sizeof full) {
        DeleteFileA(unique);
        return nullptr;
    }
    DeleteFileA(full);
    HANDLE file = CreateFileA(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // One way to fail, the one the callers test: null, and no name handed out.
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (name) std::strcpy(name, full);
    return file;
}

}  // namespace pusher_engine
