// sound.h - sound inside the engine: the public calls and what start-up, the pump and the end use.
#pragma once

#include "engine/api/sound.h"

int InitializeSoundSystem();    // 0; -1 (the game then runs silent)
int TerminateSoundSystem();     // 0; -1
int StopMidiMusic();            // 0; -1
int ProcessAllStreamSounds();   // once per pump: refills streaming buffers; 0; -1
int ProcessMusicPlayback();     // once per pump; 0; -1
int ReplayOrCloseMciMidi();     // the window procedure's answer to the end of MIDI music; 0; -1
