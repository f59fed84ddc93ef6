// state_file.h - loading and saving the state block.
//
// The state block is read from "SaveData.dat", or from the default state
// "Program.dat" while no "SaveData.dat" can be opened, and written back to
// "SaveData.dat" when the game ends. Both names are relative to the current
// folder; the files are never looked for inside an archive.
//
// A save never destroys the previous file: the block goes to a temporary file
// beside it, every write and the close are checked, and only a complete file
// replaces the old one. A failed save leaves the old file as it was.
//
// The files are reached through StateFileSystem, so the same logic runs on
// the C library's files in the program and on fakes in tests.
#pragma once

#include <cstddef>
#include <memory>

#include "game/rules/game_state.h"

inline constexpr const char* kStateFileName = "SaveData.dat";
inline constexpr const char* kDefaultStateFileName = "Program.dat";
inline constexpr const char* kStateTempFileName = "SaveData.dat.tmp";

class StateFile {
public:
    virtual ~StateFile() = default;                                // closes an unclosed file, unchecked
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;  // bytes read; fewer at the end
    virtual bool Write(const void* data, std::size_t size) = 0;    // false unless all were written
    virtual bool Close() = 0;                                      // false when written data may not have reached the disk
};

class StateFileSystem {
public:
    virtual ~StateFileSystem() = default;
    virtual std::unique_ptr<StateFile> OpenForReading(const char* name) = 0;    // null when it cannot
    virtual std::unique_ptr<StateFile> CreateForWriting(const char* name) = 0;  // created or emptied; null when it cannot
    virtual bool Replace(const char* source, const char* target) = 0;           // renames source over target
    virtual bool Remove(const char* name) = 0;
};

// The C library's files, with a replace that overwrites the target in one step.
StateFileSystem& GetStdioStateFileSystem();

enum class StateSource { None,
                         SaveFile,
                         DefaultFile };

struct StateLoadResult {
    StateSource source;
    std::size_t bytesRead;  // a short file fills the front of the block, the rest stays zero
    int valuesReset;        // table indices out of range, set to 0 (ResetOutOfRangeValues)
};

// Zeroes the block, then reads it from the first file that opens. Bytes
// beyond the block's size are ignored.
StateLoadResult LoadGameState(GameStateBlock& state, StateFileSystem& files);

enum class StateSaveResult { Saved,
                             CreateFailed,
                             WriteFailed,
                             CloseFailed,
                             ReplaceFailed };

StateSaveResult SaveGameState(const GameStateBlock& state, StateFileSystem& files);
const char* DescribeStateSaveResult(StateSaveResult result);  // one log line's text
