// state_file.cpp - loading and saving the state block through StateFileSystem.
#include "game/rules/state_file.h"

#include <cstring>

namespace {

std::size_t ReadFully(StateFile& file, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
        const std::size_t got = file.Read(bytes + total, size - total);
        if (got == 0 || got > size - total) break;
        total += got;
    }
    return total;
}

}  // namespace

StateLoadResult LoadGameState(GameStateBlock& state, StateFileSystem& files) {
    std::memset(&state, 0, sizeof state);
    StateLoadResult result{StateSource::None, 0, 0};
    std::unique_ptr<StateFile> file = files.OpenForReading(kStateFileName);
    result.source = StateSource::SaveFile;
    if (!file) {
        file = files.OpenForReading(kDefaultStateFileName);
        result.source = StateSource::DefaultFile;
    }
    if (!file) {
        result.source = StateSource::None;
        return result;
    }
    result.bytesRead = ReadFully(*file, &state, sizeof state);
    file->Close();
    result.valuesReset = ResetOutOfRangeValues(state);
    return result;
}

StateSaveResult SaveGameState(const GameStateBlock& state, StateFileSystem& files) {
    std::unique_ptr<StateFile> file = files.CreateForWriting(kStateTempFileName);
    if (!file) return StateSaveResult::CreateFailed;
    const bool written = file->Write(&state, sizeof state);
    const bool closed = file->Close();
    file.reset();
    StateSaveResult result = StateSaveResult::Saved;
    if (!written) {
        result = StateSaveResult::WriteFailed;
    } else if (!closed) {
        result = StateSaveResult::CloseFailed;
    } else if (!files.Replace(kStateTempFileName, kStateFileName)) {
        result = StateSaveResult::ReplaceFailed;
    }
    if (result != StateSaveResult::Saved) files.Remove(kStateTempFileName);
    return result;
}

const char* DescribeStateSaveResult(StateSaveResult result) {
    switch (result) {
        case StateSaveResult::Saved:
            return "state saved to SaveData.dat";
        case StateSaveResult::CreateFailed:
            return "state not saved: SaveData.dat.tmp cannot be created; SaveData.dat kept";
        case StateSaveResult::WriteFailed:
            return "state not saved: writing SaveData.dat.tmp failed; SaveData.dat kept";
        case StateSaveResult::CloseFailed:
            return "state not saved: closing SaveData.dat.tmp failed; SaveData.dat kept";
        case StateSaveResult::ReplaceFailed:
            return "state not saved: SaveData.dat cannot be replaced; SaveData.dat kept";
    }
    return "state not saved";
}
