// om1_writer.h - writes a model base out in the engine's own compressed model
// format, the form LoadModelFromOM1Image reads back. Used by the model tool
// and by tests; the program itself only reads the format.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pusher_engine {

struct Om1WriteOptions {
    int level = 0;       // engine-LZ level, 1 (fast) to 9 (thorough); 0 the default
    bool lossy = false;  // packed 16-bit positions, normals and coordinates even where they round
    // The folder the file goes to (full path), so that its texture names lead from
    // there to the files the base's names lead to from its model's folder; null:
    // the names as the base holds them (the file goes beside the model).
    const char* outputFolder = nullptr;
};

// Writes the base named by baseHandle as a whole file ("OM11" and the LZ
// stream) into file. Without `lossy` every packed form is used only where it
// gives back the very same float; bone weights are always 8 or 16 bits.
// forms, when given, receives the names of the data forms the writer chose
// (for example "positions/packed", "keys/times/packed"). 0, or -1 for a
// handle that names no base or a base the format cannot hold.
int WriteModelBaseOM1(int baseHandle, std::vector<uint8_t>* file, const Om1WriteOptions* options = nullptr,
                      std::set<std::string>* forms = nullptr);

}  // namespace pusher_engine
