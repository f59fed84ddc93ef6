// The plain-file reader and its read-ahead cache against the file's known bytes. The
// input is a script: three bytes of file length (up to 3 x 128 KiB, so the cache refills,
// wraps and meets the end), one byte of open flags (cache, background reads), then
// commands of three bytes (operation, two bytes of argument): reads of any size, seeks from
// each origin, tell and end-of-file queries. After every command the position and the
// bytes read must be those of a plain array; nothing stays allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "engine/file/plain_file.h"
#include "fuzz_support.h"

using namespace pusher_engine;

namespace {

constexpr uint32_t kMaxLength = 3 * kPlainFileCacheSize + 17;

uint8_t ByteAt(uint32_t i) { return uint8_t(i * 131u + (i >> 8) * 7u + (i >> 16)); }

const std::vector<uint8_t>& Content() {
    static const std::vector<uint8_t> content = [] {
        std::vector<uint8_t> c(kMaxLength);
        for (uint32_t i = 0; i < kMaxLength; ++i) c[i] = ByteAt(i);
        return c;
    }();
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 4096) return 0;
    EngineLeakCheck leaks;
    const uint32_t length = (data[0] | data[1] << 8 | uint32_t(data[2]) << 16) % (kMaxLength + 1);
    const int useCache = data[3] & 1, asynchronous = (data[3] >> 1) & 1;
    const std::string path = FuzzScratchFolder() + "plain.bin";
    if (!FuzzWriteFile(path, Content().data(), length)) return 0;

    FileAccessHandle file = PlainFileOpen(path.c_str(), useCache, 0, asynchronous);
    FuzzCheck(file != 0);
    FuzzCheck(PlainFileSize(file) == length);
    std::vector<uint8_t> buffer(kMaxLength);
    int64_t position = 0;
    bool eof = false;
    for (size_t at = 4; at + 3 <= size; at += 3) {
        const uint8_t op = data[at];
        const uint32_t arg = data[at + 1] | data[at + 2] << 8;
        switch (op % 6) {
            case 0:
            case 1: {  // read arg bytes (op 1: in elements of 3 bytes, op 0 scaled up to cross the cache)
                const uint32_t element = op % 6 == 1 ? 3 : 1;
                const uint32_t count = op % 6 == 1 ? arg : arg * (1u + (op >> 4));
                const uint32_t want = element * count;
                if (want > buffer.size()) break;
                std::memset(buffer.data(), 0xEE, want);
                const uint32_t elements = PlainFileRead(buffer.data(), element, count, file);
                while (!PlainFileIdleCheck(file)) PlatformSleep(0);
                const uint32_t there = uint32_t(length - position < want ? length - position : want);
                FuzzCheck(elements == there / element);
                FuzzCheck(std::memcmp(buffer.data(), Content().data() + position, there) == 0);
                position += there;
                if (want > 0) eof = there < want;  // an empty read changes nothing
                break;
            }
            case 2:
            case 3:
            case 4: {  // seek from the start, here, the end
                const int origin = op % 6 - 2;
                const int32_t offset = int32_t(arg) * ((op & 0x40) ? -8 : 8);
                const int64_t base = origin == 0 ? 0 : origin == 1 ? position
                                                                   : int64_t(length);
                int64_t target = base + offset;
                if (target < 0) target = 0;
                if (target > length) target = length;
                FuzzCheck(PlainFileSeek(file, offset, origin) == 0);
                position = target;
                eof = false;
                break;
            }
            case 5:
                FuzzCheck(PlainFileSeek(file, 0, 3 + (arg & 7)) == -1);
                break;
        }
        FuzzCheck(PlainFileTell(file) == position);
        FuzzCheck((PlainFileEof(file) != 0) == eof);
    }
    FuzzCheck(PlainFileClose(file) == 0);
    return 0;
}
