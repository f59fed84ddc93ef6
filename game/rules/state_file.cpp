// state_file.cpp - loading and saving the state block through StateFileSystem.
#include "game/rules/state_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Asks again for the remainder after a short read, so only a zero return ends the loop early. An
// end of file and a read error look the same here; the caller sees just a smaller total.
std::size_t ReadFully(StateFile& file, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
        const std::size_t got = file.Read(bytes + total, size - total);
        // A count above what was asked for is dropped, so total never passes size and the
        // subtraction cannot wrap.
        if (got == 0 || got > size - total) break;
        total += got;
    }
    return total;
}

}  // namespace

// Moves "SaveData.dat" to the first free kept-aside name.
void KeepAside(StateFileSystem& files, StateLoadResult& result) {
    for (int n = 1; n <= kKeptAsideNames; ++n) {
        char name[sizeof result.keptAsideAs];
        std::snprintf(name, sizeof name, "%s.bad%d", kStateFileName, n);
        if (files.Exists(name)) continue;
        // A failed rename also ends the search. The name then stays empty, as when all 99 are
        // taken, and the test after the loop reports either case as a failure.
        if (files.Replace(kStateFileName, name)) std::memcpy(result.keptAsideAs, name, sizeof name);
        break;
    }
    result.keepAsideFailed = result.keptAsideAs[0] == '\0';
}

StateLoadResult LoadGameState(GameStateBlock& state, StateFileSystem& files) {
    std::memset(&state, 0, sizeof state);
    StateLoadResult result{StateSource::None, 0, 0};
    std::unique_ptr<StateFile> file = files.OpenForReading(kStateFileName);
    result.source = StateSource::SaveFile;
    if (!file) {
        // Tells a save that is merely absent, as on a first run, from one that exists but will not
        // open.
        result.saveFileUnreadable = files.Exists(kStateFileName);
        file = files.OpenForReading(kDefaultStateFileName);
        result.source = StateSource::DefaultFile;
    }
    if (file) {
        result.bytesRead = ReadFully(*file, &state, sizeof state);
        // Closed before KeepAside renames it, since Windows refuses to move a file the C library
        // holds open.
        file->Close();
        file.reset();
        result.valuesReset = ResetOutOfRangeValues(state, &result.repairs);
    } else {
        result.source = StateSource::None;
    }
    // A default file that is short or has values reset is never moved. An unreadable save leaves
    // source at DefaultFile, so the next line tests for it separately.
    const bool damaged =
        result.source == StateSource::SaveFile && (result.bytesRead < sizeof state || result.valuesReset > 0);
    if (damaged || result.saveFileUnreadable) KeepAside(files, result);
    return result;
}

StateSaveResult SaveGameState(const GameStateBlock& state, StateFileSystem& files) {
    std::unique_ptr<StateFile> file = files.CreateForWriting(kStateTempFileName);
    if (!file) return StateSaveResult::CreateFailed;
    const bool written = file->Write(&state, sizeof state);
    // Closes even after a failed write, so that the temporary file can be removed below; the write
    // failure is the one reported.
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
    // Reached only by a value outside the enumeration.
    return "state not saved";
}
