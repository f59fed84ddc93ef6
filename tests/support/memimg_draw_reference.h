// memimg_draw_reference.h - test fixtures and a plain reference of the
// software draws.
//
// TestImage builds memory images whose rows are fenced by guard bytes. The
// reference computes each pixel channel by channel from the written rules
// (plain divisions instead of tables, channel-wise saturation instead of the
// packed steps, no specialised loops), so comparing whole buffers with it
// checks the engine's tables, packed arithmetic and loop choice at once.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/numbers.h"
#include "engine/image/memory_image.h"
#include "engine/software/draw_settings.h"

using namespace pusher_engine;

namespace softref {

inline constexpr int kGuardBytes = 8;  // each side of a target row
inline constexpr int kGuardRows = 2;   // above and below a target
inline constexpr uint8_t kGuardValue = 0xA5;

// A memory image. Targets use external pixels fenced by guard bytes; sources
// use the store's own pixels and run table.
class TestImage {
public:
    TestImage() = default;
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;
    ~TestImage();

    // A target (no palette, no alpha) with guards, filled with random bytes.
    void MakeTarget(int kind, int width, int height, uint32_t seed);
    // A source with a run table (not yet valid); `alpha` or `palette` pick its form.
    void MakeSource(int kind, int width, int height, int alpha, int palette, uint32_t key);
    // Any store, as CreateMemImg makes it (no guards).
    void MakeStore(int kind, int width, int height, int alpha, int palette);

    MEMIMG* view() { return &view_; }
    MemImgBase* base() { return view_.base; }
    int bytesPerPixel() const;
    uint8_t* pixel(int x, int y);

    uint32_t Get(int x, int y);  // the stored pixel (1, 2 or 4 bytes)
    void Set(int x, int y, uint32_t value);
    // Builds the run table from the pixels and marks it valid.
    void BuildRunCodes();
    bool GuardsIntact() const;
    std::vector<uint8_t>& buffer() { return buffer_; }  // target buffer, guards included

private:
    MEMIMG view_{};
    std::vector<uint8_t> buffer_;
    int64_t offset_ = 0;
};

// Small deterministic generator for fixtures.
struct Rng {
    uint32_t state;
    explicit Rng(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Fills a source with random colours, some key pixels and, for alpha sources,
// alpha 0, 255 and values between; palette sources get a random palette.
void FillRandomSource(TestImage& img, Rng& rng);
// A one-byte-per-pixel blend image of random bytes.
void MakeBlendImage(TestImage& img, int width, int height, Rng& rng);

// The draw settings the reference reads (the engine's draws are given AppliedSettings()).
struct Settings {
    int mode = 0;
    int param = 0;
    uint32_t brightness = 0xFFFFFF;
    IntRect area = {0, 0, 0, 0};
    int mmx = 1;
    int border = 0, range = 0;  // of the blend image's gate
};
// Stores the settings for AppliedSettings(), the MMX flag and the gate table.
void ApplySettings(const Settings& s);
// The engine's form of the settings ApplySettings stored last (the start values before).
const DrawSettings& AppliedSettings();

// Settings drawing over the whole of a w x h target.
inline Settings WholeArea(int w, int h, int mode = 0, int param = 0, uint32_t brightness = 0xFFFFFF) {
    Settings s;
    s.mode = mode;
    s.param = param;
    s.brightness = brightness;
    s.area = {0, 0, w, h};
    return s;
}

// The reference draws write into `out`: a copy of the target's buffer.
void RefFill(const Settings& s, TestImage& dst, const IntRect* rect, uint32_t color, std::vector<uint8_t>& out);
void RefDraw(const Settings& s, TestImage& dst, TestImage& src, int x, int y, int trans, TestImage* blend,
             std::vector<uint8_t>& out);
void RefDrawStretched(const Settings& s, TestImage& dst, TestImage& src, const IntRect& rect, int trans,
                      TestImage* blend, std::vector<uint8_t>& out);

// Channel-wise forms of the packed saturating steps.
uint32_t RefAdd32(uint32_t d, uint32_t y);
uint32_t RefSub32(uint32_t d, uint32_t y);
uint32_t RefAdd16(uint32_t d, uint32_t y);
uint32_t RefSub16(uint32_t d, uint32_t y);

}  // namespace softref
