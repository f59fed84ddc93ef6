// sound_decoders_pending.cpp - the compressed kinds of the converter, not built yet: their
// openers decline every stream, so the converter takes PCM WAVE only.
#include "engine/sound/sound_converter.h"

namespace {

int Decline(SoundConverter*) { return -1; }
int NoData(SoundConverter*) { return -1; }
int NoSeek(SoundConverter*, uint32_t) { return 0; }
uint32_t NoSize(const SoundConverter*) { return 0; }
void NoClose(SoundConverter*) {}

const SoundDecoder kAcm = {kConverterAcm, Decline, NoData, NoSeek, NoSize, NoClose};
const SoundDecoder kMp3 = {kConverterAcm, Decline, NoData, NoSeek, NoSize, NoClose};

}  // namespace

const SoundDecoder& AcmWaveDecoder() { return kAcm; }
const SoundDecoder& Mp3Decoder() { return kMp3; }
