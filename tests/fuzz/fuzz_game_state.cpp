// The state file loader on untrusted files: any length, any values. The
// block must hold exactly the file's bytes (zero beyond a short file) except
// for table indices out of range, which are reset so that no later table
// lookup goes out of bounds; a save must write the block back unchanged.
// The game then starts on that file against a fake engine and runs its first
// frames, scene drawing included: no step may read a table out of bounds or
// leave an index out of range behind.
//
// Input: first byte odd, the rest is the file. First byte even, a compact
// form that reaches every field with a few bytes: two bytes of file length
// (modulo 40601), then six-byte patches (a 16-bit word index, a 32-bit value)
// onto a zero file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "game/rules/game_loop.h"
#include "game/rules/game_session.h"
#include "game/rules/game_state.h"
#include "game/rules/pusher_motion.h"
#include "game/rules/scene_drawing.h"
#include "game/rules/state_file.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"
#include "fuzz_support.h"

namespace {

void Check(bool ok) { FuzzCheck(ok); }

std::vector<uint8_t> FileFromInput(const uint8_t* data, std::size_t size) {
    if (data[0] & 1) return std::vector<uint8_t>(data + 1, data + size);
    if (size < 3) return {};
    const std::size_t length = (data[1] | (data[2] << 8)) % (kGameStateSize + 101);
    std::vector<uint8_t> file(length, 0);
    for (std::size_t at = 3; at + 6 <= size; at += 6) {
        const std::size_t offset = 4 * static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
        if (offset + 4 <= file.size()) std::memcpy(file.data() + offset, data + at + 2, 4);
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    EngineLeakCheck leaks;
    const std::vector<uint8_t> file = FileFromInput(data, size);

    MemoryStateFileSystem files;
    files.files[kStateFileName] = file;
    auto state = std::make_unique<GameStateBlock>();
    const StateLoadResult result = LoadGameState(*state, files);
    Check(result.source == StateSource::SaveFile);
    Check(result.bytesRead == std::min(file.size(), kGameStateSize));

    // The file's bytes, zero-padded, with the same reset applied.
    auto expected = std::make_unique<GameStateBlock>();
    if (result.bytesRead != 0) std::memcpy(expected.get(), file.data(), result.bytesRead);
    Check(ResetOutOfRangeValues(*expected) == result.valuesReset);
    Check(std::memcmp(expected.get(), state.get(), kGameStateSize) == 0);
    Check(ResetOutOfRangeValues(*state) == 0);

    Check(SaveGameState(*state, files) == StateSaveResult::Saved);
    Check(files.files[kStateFileName].size() == kGameStateSize);
    Check(std::memcmp(files.files[kStateFileName].data(), state.get(), kGameStateSize) == 0);

    // The pusher runs on whatever floats the file held; a move never leaves
    // the angle at 360 or above.
    for (int frame = 0; frame < 80; ++frame) {
        MovePusher(*state);
        Check(!(state->pusherAngle >= 360.0f));
    }

    // The game on the same file: start, a few frames (Escape held in one of them from the
    // input's last byte), the scene once more, the end.
    MemoryStateFileSystem gameFiles;
    gameFiles.files[kStateFileName] = file;
    FakeGameEngine engine;
    auto session = std::make_unique<GameSession>(engine, gameFiles);
    if (StartGame(*session) == GameStart::RunFrames) {
        const int escapeFrame = data[size - 1] % 8;
        for (int frame = 0; frame < 6; ++frame) {
            engine.keyScript.push_back(frame == escapeFrame ? std::set<int>{kKeyEscape} : std::set<int>{});
            if (!RunGameFrame(*session)) break;
            Check(ResetOutOfRangeValues(session->state) == 0);
        }
        DrawGameScene(*session);
        Check(ResetOutOfRangeValues(session->state) == 0);
        EndGame(*session);
    }
    return 0;
}
