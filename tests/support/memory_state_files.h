// A StateFileSystem over files held in memory, with faults on request: the
// create, a write after so many bytes, the close or the replace can be made
// to fail. Header-only, so fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/rules/state_file.h"

class MemoryStateFileSystem final : public StateFileSystem {
public:
    using Bytes = std::vector<uint8_t>;

    std::map<std::string, Bytes> files;
    std::vector<std::string> opened;  // every name asked for by OpenForReading, in order

    // Faults.
    bool failCreate = false;
    std::size_t writeLimit = SIZE_MAX;  // bytes a written file accepts before writes fail
    bool failClose = false;
    bool failReplace = false;

    bool Exists(const std::string& name) const { return files.count(name) != 0 || unreadable.count(name) != 0; }
    bool Exists(const char* name) override { return Exists(std::string(name)); }
    std::set<std::string> unreadable;  // names that exist but cannot be opened for reading

    std::unique_ptr<StateFile> OpenForReading(const char* name) override {
        opened.push_back(name);
        auto found = files.find(name);
        if (found == files.end() || unreadable.count(name) != 0) return nullptr;
        return std::make_unique<File>(*this, name, false);
    }

    std::unique_ptr<StateFile> CreateForWriting(const char* name) override {
        if (failCreate) return nullptr;
        files[name].clear();
        return std::make_unique<File>(*this, name, true);
    }

    bool Replace(const char* source, const char* target) override {
        auto found = files.find(source);
        if (failReplace || found == files.end()) return false;
        unreadable.erase(source);
        Bytes moved = std::move(found->second);
        files.erase(found);
        files[target] = std::move(moved);
        return true;
    }

    bool Remove(const char* name) override { return files.erase(name) != 0; }

private:
    class File final : public StateFile {
    public:
        File(MemoryStateFileSystem& owner, std::string name, bool writing)
            : owner_(owner), name_(std::move(name)), writing_(writing) {}

        std::size_t Read(void* buffer, std::size_t size) override {
            const Bytes& bytes = owner_.files[name_];
            const std::size_t count = std::min(size, bytes.size() - std::min(position_, bytes.size()));
            if (count != 0) std::memcpy(buffer, bytes.data() + position_, count);
            position_ += count;
            return count;
        }

        bool Write(const void* data, std::size_t size) override {
            if (!writing_) return false;
            Bytes& bytes = owner_.files[name_];
            const std::size_t room = owner_.writeLimit - std::min(owner_.writeLimit, bytes.size());
            const std::size_t count = std::min(size, room);
            const auto* from = static_cast<const uint8_t*>(data);
            bytes.insert(bytes.end(), from, from + count);
            return count == size;
        }

        bool Close() override { return !(writing_ && owner_.failClose); }

    private:
        MemoryStateFileSystem& owner_;
        std::string name_;
        bool writing_;
        std::size_t position_ = 0;
    };
};
