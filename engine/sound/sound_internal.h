// sound_internal.h - state the sound files share among themselves.
#pragma once

int& SoundStoreModeRef();
int RunSoundMessagePump();  // the pump's result: nonzero once the wait should end
void InitSoundStreams();    // an empty stream list
// Keeps the program's messages flowing while a blocking play lasts (the registered pump
// refills the streams).
void WaitWhilePlaying(int handle);
void ForgetMusicSound();  // the music sound handle becomes -1 (its sound was deleted)
