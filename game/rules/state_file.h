// state_file.h - loading and saving the state block.
//
// The state block is read from "SaveData.dat", or from the default state
// "Program.dat" while no "SaveData.dat" can be opened, and written back to
// "SaveData.dat" when the game ends. Both names are relative to the current
// folder; the files are never looked for inside an archive.
//
// A "SaveData.dat" that cannot be read whole (shorter than the block, or
// present but not readable) or that held values out of range is still loaded
// as far as it goes, and then kept aside under a name of its own
// ("SaveData.dat.bad1", "...bad2", never one that exists), so that the save at
// the end does not overwrite what a player may want back.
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
    virtual bool Exists(const char* name) = 0;  // true when a file of that name is there, readable or not
};

// The C library's files, with a replace that overwrites the target in one step.
StateFileSystem& GetStdioStateFileSystem();

enum class StateSource { None,
                         SaveFile,
                         DefaultFile };

// The names a damaged "SaveData.dat" may be kept under: a bound, so a folder full of them costs
// at most this many look-ups; when all are taken the file is not moved.
inline constexpr int kKeptAsideNames = 99;

struct StateLoadResult {
    StateSource source;
    std::size_t bytesRead;            // a short file fills the front of the block, the rest stays zero
    int valuesReset;                  // values out of range, set to 0 (ResetOutOfRangeValues)
    bool saveFileUnreadable = false;  // "SaveData.dat" is there but could not be opened
    bool keepAsideFailed = false;     // it was to be kept aside, but no name was free or the rename failed
    char keptAsideAs[32] = "";        // the name "SaveData.dat" was moved to; empty when it stayed
    StateRepairReport repairs{};      // a line per field reset
};

// Zeroes the block, then reads it from the first file that opens. Bytes
// beyond the block's size are ignored. A damaged "SaveData.dat" is kept aside
// (see above).
StateLoadResult LoadGameState(GameStateBlock& state, StateFileSystem& files);

enum class StateSaveResult { Saved,
                             CreateFailed,
                             WriteFailed,
                             CloseFailed,
                             ReplaceFailed };

StateSaveResult SaveGameState(const GameStateBlock& state, StateFileSystem& files);
const char* DescribeStateSaveResult(StateSaveResult result);  // one log line's text
