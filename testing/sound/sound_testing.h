// sound_testing.h - test hooks of the sound system (included only by tests).
#pragma once

#include <cstdint>

#include "engine/sound/sound.h"

using namespace pusher_engine;

// The device the sound system uses (null = the platform's) and the software block switch
// are in sound_buffer.h: SetSoundDevice, SetSoftwareSoundBufferMode.

// Makes a WAVE output active over a new file at path, as if `frames` sample frames had
// been written after its 46 bytes of header room. 0 / -1.
int StartWaveFileOutputForTest(const char* path, uint32_t frames);

// A device whose start steps all succeed and which makes no buffers of its own: with the
// software block switched on, the whole sound system runs without a platform device.
const SoundDevice* StartOnlySoundDevice();

// Selects the start through the music performance (1) or the plain one (0).
void SetMusicModeForTest(int mode);

// MIDI music: nothing in the engine makes a music handle, so tests make them here (the
// record takes the tracked block midiData), set the MCI state and the current MIDI music.
int AddMusicHandleForTest(void* segment, uint32_t playing, void* midiData, uint32_t midiDataSize);
MciMidiState& MciMidiStateForTest();
CurrentMidiMusic& CurrentMidiMusicForTest();
int MusicHandleBoundForTest();

// The converters' counted work since the start (reads, decodes, decoded bytes, seeks).
SoundConverterWork SoundConverterWorkForTest();
