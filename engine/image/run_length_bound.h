// run_length_bound.h - the one rule by which the run-length loaders (BMP, TGA)
// refuse, before allocating the image, data too short to fill it.
//
// A packet of run-length data covers at most `itemsPerPacket` items and takes
// at least `packetBytes` bytes, so data that fills `items` items holds at least
// ceil(items / itemsPerPacket) packets. Data shorter than that cannot fill the
// image and is refused; so a few bytes never ask for a large image (at most
// itemsPerPacket / packetBytes items a byte). A TGA packet is 1 to 128 items,
// its header byte and at least one item; a BMP run is 1 to 255 pixels in two
// bytes. BMP's end-of-line, move and end-of-image codes can skip pixels, but
// encoders write every pixel of every row in runs (an end of line closes each
// row), so their files pass; only skipping the image wholesale does not.
#pragma once

#include <cstdint>

namespace pusher_engine {

inline bool RunLengthDataCanFill(int64_t dataBytes, int64_t items, int64_t itemsPerPacket, int64_t packetBytes) {
    return dataBytes >= (items + itemsPerPacket - 1) / itemsPerPacket * packetBytes;
}

// A BMP run: up to 255 pixels in a count byte and a value byte.
inline constexpr int64_t kBmpRunPixels = 255, kBmpRunBytes = 2;
// A TGA packet: up to 128 items after a header byte.
inline constexpr int64_t kTgaPacketItems = 128;

}  // namespace pusher_engine
