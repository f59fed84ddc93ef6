// The game's stand-in 3D models, as Metasequoia text documents: the table,
// the pusher, the door, the event wheel, four coins, the launcher, the three
// colourings of the reels' seven segments and the counter digits. Built from
// boxes, plates and discs with exact coordinates, so every run writes the
// same bytes. Positions are the game's world units (y up); the files store z
// negated, as the format does.
#pragma once

#include <string>
#include <vector>

struct StandInModel {
    std::string fileName;  // inside the folder image/data_3d
    std::string text;      // the whole document
};

// Segment objects in the reels' order: a top, b upper right, c lower right,
// d bottom, e lower left, f upper left, g middle.
inline constexpr int kSegmentCount = 7;
// The lit segments of digit d (bit s = segment s), as the counters draw them.
inline constexpr unsigned kDigitSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Every model: dai, pusher, dor, fiv, coin, coin2, coin3, coin4, hassya, suuzi, suuzi2, suuzi3, kazu.
std::vector<StandInModel> MakeStandInModels();

// Writes every model below root/image/data_3d, creating folders as needed.
// False (with a line on stderr) when a folder or file cannot be written.
bool WriteStandInModels(const std::string& root);
