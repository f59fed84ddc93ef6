// stdio_state_files.cpp - the state file on the C library's buffered files.
//
// A written file is flushed to the disk before it is closed, so the replace
// that follows never puts an incomplete file in place of a good one. The
// replace overwrites the target in one step (a rename on POSIX, a move with
// replacement on Windows).
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "game/rules/state_file.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool SyncToDisk(std::FILE* stream) {
#if defined(_WIN32)
    return _commit(_fileno(stream)) == 0;
#else
    return fsync(fileno(stream)) == 0;
#endif
}

class StdioStateFile final : public StateFile {
public:
    explicit StdioStateFile(std::FILE* stream) : stream_(stream) {}
    ~StdioStateFile() override {
        if (stream_) std::fclose(stream_);
    }

    std::size_t Read(void* buffer, std::size_t size) override {
        return stream_ ? std::fread(buffer, 1, size, stream_) : 0;
    }

    bool Write(const void* data, std::size_t size) override {
        return stream_ && std::fwrite(data, 1, size, stream_) == size;
    }

    bool Close() override {
        if (!stream_) return false;
        bool ok = true;
        if (writing_) ok = std::fflush(stream_) == 0 && !std::ferror(stream_) && SyncToDisk(stream_);
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        return ok;
    }

    void MarkWriting() { writing_ = true; }

private:
    std::FILE* stream_;
    bool writing_ = false;
};

class StdioStateFileSystem final : public StateFileSystem {
public:
    std::unique_ptr<StateFile> OpenForReading(const char* name) override {
        std::FILE* stream = std::fopen(name, "rb");
        if (!stream) return nullptr;
        return std::make_unique<StdioStateFile>(stream);
    }

    std::unique_ptr<StateFile> CreateForWriting(const char* name) override {
        std::FILE* stream = std::fopen(name, "wb");
        if (!stream) return nullptr;
        auto file = std::make_unique<StdioStateFile>(stream);
        file->MarkWriting();
        return file;
    }

    bool Replace(const char* source, const char* target) override {
        std::error_code error;
        std::filesystem::rename(source, target, error);
        return !error;
    }

    bool Remove(const char* name) override { return std::remove(name) == 0; }

    bool Exists(const char* name) override {
        std::error_code error;
        return std::filesystem::exists(name, error);
    }
};

}  // namespace

StateFileSystem& GetStdioStateFileSystem() {
    static StdioStateFileSystem files;
    return files;
}
