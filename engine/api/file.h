// file.h - files: the engine's date record and its stream tables: what a game calls.
#pragma once

// Local calendar date of a file time (or of now); the engine's date record.
struct FileDate {
    int year, month, day, hour, minute, second;
};

struct StreamFunctions;  // tell, seek, read, eof, idle check, close over a stream handle

const StreamFunctions* GetFileStreamFunctions();  // over engine file handles
const StreamFunctions* GetMemStreamFunctions();   // over memory streams
