// fake_sound_device.h - a sound device for the portable tests: device buffers are plain
// memory whose duplicates share one data block (as a real device shares them), with
// settable capabilities, refusals and play cursors, and a count of every call.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_buffer.h"

using namespace pusher_engine;

namespace fakesound {

struct Buffer {
    std::shared_ptr<std::vector<uint8_t>> data;
    uint32_t flags = 0;
    WaveFormat format{};
    bool playing = false;
    bool looping = false;
    uint32_t cursor = 0;
};

struct State {
    SoundDeviceCaps caps{kSoundCapsPrimaryStereo | kSoundCapsPrimary16Bit, 100, 48000, 0, 0};
    std::string refuseStep;  // "create", "initialize", "cooperative", "primary", "music..."
    uint32_t musicRate = 0;
    bool refuseBuffers = false;    // every createBuffer
    uint32_t refuseFlags = 0;      // createBuffer refuses descriptions with all these flags
    int duplicatesLeft = 1 << 30;  // duplicates allowed before refusals
    bool refusePlay = false;       // play answers a failure code
    bool objectAlive = false;
    bool primaryFormatSet = false;
    WaveFormat primaryFormat{};
    std::vector<Buffer*> live;
    std::map<std::string, int> calls;
};
inline State g;

inline void Reset() {
    for (Buffer* b : g.live) delete b;
    g = State{};
}

inline int Step(const char* name) {
    ++g.calls[name];
    return g.refuseStep == name ? -1 : 0;
}

inline Buffer* B(void* p) { return static_cast<Buffer*>(p); }

inline const SoundDevice* Device() {
    static const SoundDevice device = {
        .create = [] { int r = Step("create"); g.objectAlive = r == 0; return r; },
        .initialize = [] { return Step("initialize"); },
        .setCooperativeLevel = [] { return Step("cooperative"); },
        .createPrimary = [] { return Step("primary"); },
        .getCaps = [](SoundDeviceCaps* c) { *c = g.caps; return 0; },
        .setPrimaryFormat = [](const WaveFormat* f) { g.primaryFormat = *f; g.primaryFormatSet = true; return 0; },
        .release = [] { ++g.calls["release"]; g.objectAlive = false; },
        .enumerate = [](void (*cb)(const char*, const char*)) { cb("Fake output", "fake.drv"); return 0; },
        .createMusicLoader = [] { return Step("musicLoader"); },
        .createMusicPerformance = [] { return Step("musicPerformance"); },
        .openMusicDevice = [] {
            if (Step("musicObject") != 0) return -1;
            return Step("music8") != 0 ? -2 : 0; },
        .listMusicPorts = [](void (*cb)(int, int, const char*)) {
            ++g.calls["listMusicPorts"];
            cb(0, 1, "Fake synth");
            cb(1, 0, "Fake input"); },
        .initMusicAudio = [](uint32_t rate) {
            g.musicRate = rate;
            const int r = Step("musicAudio");
            g.objectAlive = r == 0;
            return r; },
        .getMasterVolume = [](int32_t* v) { *v = 600; return 0; },
        .releaseMusic = [] { ++g.calls["releaseMusic"]; },
        .createBuffer = [](const SoundBufferDesc* d) -> void* {
            ++g.calls["createBuffer"];
            if (g.refuseBuffers || (g.refuseFlags && (d->flags & g.refuseFlags) == g.refuseFlags)) return nullptr;
            if (d->bufferBytes > 0x0FFFFFFFu) return nullptr;  // past the platform's largest buffer, as it refuses
            auto* b = new Buffer;
            b->data = std::make_shared<std::vector<uint8_t>>(d->bufferBytes, uint8_t(0xCD));
            b->flags = d->flags;
            b->format = *d->format;
            g.live.push_back(b);
            return b;
        },
        .duplicateBuffer = [](void* s) -> void* {
            ++g.calls["duplicateBuffer"];
            if (g.duplicatesLeft-- <= 0) return nullptr;
            auto* b = new Buffer(*B(s));
            b->playing = false;
            b->cursor = 0;
            g.live.push_back(b);
            return b;
        },
        .releaseBuffer = [](void* p) {
            ++g.calls["releaseBuffer"];
            std::erase(g.live, B(p));
            delete B(p); },
        .play = [](void* p, uint32_t looping) {
            ++g.calls["play"];
            if (g.refusePlay) return int(0x88780078);   // a device error code, negative
            B(p)->playing = true;
            B(p)->looping = looping;
            return 0; },
        .stop = [](void* p) { ++g.calls["stop"]; B(p)->playing = false; },
        .getStatus = [](void* p, uint32_t* s) { *s = B(p)->playing ? kSoundStatusPlaying : 0; return 0; },
        .lock = [](void* p, uint32_t off, uint32_t n, void** r1, uint32_t* n1, void** r2, uint32_t* n2) {
            auto& d = *B(p)->data;
            if (off >= d.size() || n > d.size()) return -1;
            *r1 = d.data() + off;
            *n1 = n <= d.size() - off ? n : uint32_t(d.size() - off);
            *r2 = n > *n1 ? d.data() : nullptr;
            *n2 = n - *n1;
            return 0; },
        .unlock = [](void*, void*, uint32_t, void*, uint32_t) { return 0; },
        .setPosition = [](void* p, uint32_t off) { B(p)->cursor = off; },
        .getPosition = [](void* p) { return B(p)->cursor; },
    };
    return &device;
}

// The sound system ended, this device fresh and in use (buffers on the device, or the
// software block), and a new Log.txt in the current folder.
inline void UseFreshDevice(int software = 0) {
    TerminateSoundSystem();
    Reset();
    SetSoundDevice(Device());
    SetSoftwareSoundBufferMode(software);
    SetLogFolder(".");
    OpenLogFile();
}

// Ends a buffer's play as the device would at the end of its data.
inline void FinishPlaying() {
    for (Buffer* b : g.live)
        if (!b->looping) b->playing = false;
}

}  // namespace fakesound
