// sound_system.cpp - the sound system's start and end, the primary format, the looping
// silent buffer, the device report and the WAVE output's finish.
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/window_link.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

namespace pusher_engine {

namespace {

// Starts and stops the sound device, keeping what must outlive the calls in one shared record,
// g_sound. A start with music mode 1 goes through the music performance first and drops to the
// plain device start if no loader can be made; both ways then join for the silent buffer, the
// streams and the device report. The started flag guards both ends: a second start, or an end
// without a start, returns -1. WAVE output has its own flag, set when a file is attached and
// cleared by the finish, which the sound system's end also calls.
struct SoundSystemState {
    bool started;
    int musicMode;         // 0 MIDI through MCI, 1 the music performance; nothing in the engine sets 1
    int32_t masterVolume;  // read from the performance (mode 1)
    // Its valid field tells the end whether there is a buffer to stop and release.
    SoundBuffer silentBuffer;
    int storeMode;
    // Null means the window link's own pump is used.
    int (*pump)();
    // WAVE output: nothing in the engine starts one; only its finish is offered.
    bool waveOutputActive;
    // Given at attach and used only to build the header at the finish.
    uint32_t waveOutputFrames;
    // Owned from attach until the finish closes it; may be null.
    std::FILE* waveOutputFile;
};
SoundSystemState g_sound{};

// A ceiling, not a fixed rate: a device whose maximum is 22050 keeps 22050, one that offers 96000
// gets 44100.
constexpr uint32_t kPrimaryRateMax = 44100;
// The sizes must agree with each other: 2 channels of 16 bits make 4 bytes a frame, and 44100
// frames of 4 bytes make 176400 bytes a second.
const WaveFormat kSilentFormat = {kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
// 100 frames of 4 bytes, 400 bytes in all, or about 2.3 ms at 44100 Hz.
constexpr uint32_t kSilentBytes = 100 * 4;

// Fails the start after the device object exists: it is released again.
int FailStart(const char* message) {
    LogAdd(message);
    CurrentSoundDevice()->release();
    return -1;
}

// Silence played looping for the whole run, which keeps the device's output running.
void StartSilentBuffer() {
    const SoundBufferDesc desc = {kSoundBufferStatic | kSoundBufferGlobalFocus, kSilentBytes, &kSilentFormat};
    SoundBuffer& b = g_sound.silentBuffer;
    std::memset(&b, 0, sizeof b);
    // Failing here or at the lock is only logged; the function returns nothing, so the sound
    // system still counts as started.
    if (SoundBufferCreate(&b, &desc) != 0) {
        LogAdd("無音バッファの作成に失敗しました");
        return;
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // A lock on a circular buffer can come back as two pieces, so both pointers and both lengths
    // are kept for the clearing and for the unlock.
    if (SoundBufferLock(&b, 0, kSilentBytes, &p1, &n1, &p2, &n2) != 0) {
        LogAdd("無音バッファのロックに失敗しました");
        SoundBufferRelease(&b);
        return;
    }
    // Zero bytes are silence in signed 16-bit PCM; an 8-bit format would need 128 instead.
    if (p1) std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    SoundBufferUnlock(&b, p1, n1, p2, n2);
    SoundBufferPlay(&b, 1);
}

// Callback for the device's enumerate. The description arrives first but the module name is
// printed first, so the arguments are swapped in the call.
void LogDevice(const char* description, const char* module) {
    LogPrintf("モジュール名:%15s  ドライバ記述:%s ", module, description);
}

const char* Ok(uint32_t flags, uint32_t bit) { return (flags & bit) ? "OK" : "NO"; }

void ReportDevice() {
    const SoundDevice* device = CurrentSoundDevice();
    IncreaseLogIndent();
    // Zeroed beforehand, because the result of getCaps is not checked: a call that fills in
    // nothing reports zeros and NO.
    SoundDeviceCaps caps{};
    device->getCaps(&caps);
    LogAdd("DirectSound デバイスを列挙します\n");
    IncreaseLogIndent();
    // 0 is success, -1 means the DLL did not load, and another value means its enumeration
    // function was not found.
    const int listed = device->enumerate(LogDevice);
    if (listed != 0) {
        LogAdd(listed == -1 ? "DSOUND.DLL のロードに失敗しました\n"
                            : "DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        // Undoes both indents made above; without the pair, later log lines would stay shifted.
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    DecreaseLogIndent();
    LogPrintf("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.maxSecondaryRate / 1000.0,
              caps.minSecondaryRate / 1000.0);
    LogPrintf("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB ", caps.totalHwMemBytes / 1024.0,
              caps.freeHwMemBytes / 1024.0);
    LogAdd("利用可能サンプリング精度\n");
    LogPrintf(" プライマリ １６bit = %s  ８bit = %s ", Ok(caps.flags, kSoundCapsPrimary16Bit),
              Ok(caps.flags, kSoundCapsPrimary8Bit));
    LogPrintf(" セカンダリ １６bit = %s  ８bit = %s ", Ok(caps.flags, kSoundCapsSecondary16Bit),
              Ok(caps.flags, kSoundCapsSecondary8Bit));
    LogAdd("利用可能チャンネル\n");
    LogPrintf(" プライマリ MONO = %s  STEREO = %s ", Ok(caps.flags, kSoundCapsPrimaryMono),
              Ok(caps.flags, kSoundCapsPrimaryStereo));
    LogPrintf(" セカンダリ MONO = %s  STEREO = %s ", Ok(caps.flags, kSoundCapsSecondaryMono),
              Ok(caps.flags, kSoundCapsSecondaryStereo));
    DecreaseLogIndent();
}

}  // namespace

bool SoundSystemStarted() { return g_sound.started; }
int& SoundStoreModeRef() { return g_sound.storeMode; }
// Gives back the result of whichever pump ran.
int RunSoundMessagePump() { return g_sound.pump ? g_sound.pump() : GetWindowLink().pumpMessages(); }
// Passing null brings back the window link's pump.
void SetSoundMessagePump(int (*pump)()) { g_sound.pump = pump; }

// Takes the best the caps flags offer and falls back to mono or 8 bits where a flag is missing.
// Stereo, 16 bits and a 48000 maximum give 44100 Hz, 4 bytes a frame and 176400 bytes a second.
WaveFormat ChoosePrimaryFormat(const SoundDeviceCaps& caps) {
    WaveFormat f{};
    f.formatTag = kWaveFormatPcm;
    f.channels = (caps.flags & kSoundCapsPrimaryStereo) ? 2 : 1;
    f.bitsPerSample = (caps.flags & kSoundCapsPrimary16Bit) ? 16 : 8;
    f.samplesPerSec = caps.maxSecondaryRate < kPrimaryRateMax ? caps.maxSecondaryRate : kPrimaryRateMax;
    // Needs channels and bits set first, and the byte rate below needs this in turn.
    f.blockAlign = uint16_t(f.channels * f.bitsPerSample / 8);
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    return f;
}

namespace {

// The start through the music performance, which makes the device object itself.
// 0; -1 when it fails (everything made so far released); 1 when its loader cannot be made
// and the caller falls back to the plain start.
int StartThroughMusicPerformance(const SoundDevice* device) {
    LogAdd("DirectSound8 の初期化を行います\n");
    // The only failure that returns 1: nothing has been made yet, so the plain start can begin
    // without any release.
    if (device->createMusicLoader() != 0) {
        LogAdd("DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
        LogAdd("前バージョンでの初期化処理に移ります\n");
        return 1;
    }
    // Shared exit for the later steps: music objects go first, then the device.
    auto fail = [device](const char* message) {
        LogAdd(message);
        device->releaseMusic();
        device->release();
        return -1;
    };
    if (device->createMusicPerformance() != 0) return fail("DirectMusicPerformance オブジェクトの作成に失敗しました\n");
    const int opened = device->openMusicDevice();
    if (opened == -1) return fail("DirectMusic オブジェクトの取得に失敗しました\n");
    if (opened != 0) return fail("DirectMusic8 オブジェクトの取得に失敗しました\n");
    // The lambda captures nothing, so it can be passed as a plain function pointer.
    device->listMusicPorts([](int index, int output, const char* description) {
        LogPrintf("%s  Device%d:%s ", output ? "出力ポート" : "入力ポート", index, description);
    });
    if (device->initMusicAudio(44100) != 0) return fail("DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
    device->getMasterVolume(&g_sound.masterVolume);
    return 0;
}

// The plain start: the device object, its primary buffer and the primary format.
int StartDeviceOnly(const SoundDevice* device) {
    LogAdd("DirectSound の初期化を行います\n");
    LogAdd("DirectSound インターフェースの取得を行います....  ");
    if (device->create() != 0) return LogAdd("DirectSoundインターフェースの作成に失敗しました\n");
    LogAdd("成功\n");
    LogAdd("引き続きインターフェースの初期化処理...  ");
    // From here on the device object exists, so failures go through FailStart to release it.
    if (device->initialize() != 0) return FailStart("初期化に失敗しました\n");
    LogAdd("成功\n");
    if (device->setCooperativeLevel() != 0) return FailStart("DirectSoundの協調レベルの設定に失敗しました\n");
    if (device->createPrimary() != 0) return FailStart("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
    SoundDeviceCaps caps{};
    device->getCaps(&caps);
    const WaveFormat primary = ChoosePrimaryFormat(caps);
    // Not fatal: the start goes on with whatever format the primary buffer already has.
    if (device->setPrimaryFormat(&primary) != 0)
        LogAdd("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    return 0;
}

}  // namespace

int InitializeSoundSystem() {
    if (g_sound.started) return -1;
    const SoundDevice* device = CurrentSoundDevice();
    // 1 stands for "the plain start is still to be done", the same value the music start returns
    // when it gives up early.
    int started = 1;
    if (g_sound.musicMode == 1) {
        started = StartThroughMusicPerformance(device);
        // Cleared so that the end does not release music objects that were never made, and
        // GetMusicMode reports the way really taken.
        if (started == 1) g_sound.musicMode = 0;
    }
    if (started == 1) started = StartDeviceOnly(device);
    // The started flag is still false here, so a later call may try again.
    if (started != 0) return -1;

    g_sound.started = true;
    StartSilentBuffer();
    g_sound.storeMode = 0;
    SoundOutputSampleBytesRef() = 2;
    InitSoundStreams();
    ReportDevice();
    LogAdd("DirectSound の初期化は正常に終了しました\n");
    DeleteAllSoundHandles(0);
    return 0;
}

int TerminateSoundSystem() {
    if (!g_sound.started) return -1;
    // Returns -1 when no output is active, which is no error here.
    FinishWaveFileOutput();
    DeleteAllSoundHandles(0);
    DeleteAllMusicHandles();
    // Handles were deleted above while the device still existed; music goes before the device, as
    // in the failed music start.
    if (g_sound.musicMode == 1) CurrentSoundDevice()->releaseMusic();
    if (g_sound.silentBuffer.valid) {
        SoundBufferStop(&g_sound.silentBuffer);
        SoundBufferRelease(&g_sound.silentBuffer);
    }
    CurrentSoundDevice()->release();
    g_sound.started = false;
    LogAdd("DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

int FinishWaveFileOutput() {
    if (!g_sound.waveOutputActive) return -1;
    uint8_t header[kWaveOutputHeaderSize];
    BuildWaveOutputHeader(g_sound.waveOutputFrames, header);
    if (g_sound.waveOutputFile) {
        // Back to the beginning, so the header takes the first kWaveOutputHeaderSize bytes of the
        // file.
        std::fseek(g_sound.waveOutputFile, 0, SEEK_SET);
        std::fwrite(header, 1, sizeof header, g_sound.waveOutputFile);
        std::fclose(g_sound.waveOutputFile);
    }
    g_sound.waveOutputFile = nullptr;
    g_sound.waveOutputActive = false;
    return 0;
}

// Hands the file over: the finish closes it, so the caller must not. Writes nothing itself.
void AttachWaveFileOutput(std::FILE* file, uint32_t frames) {
    g_sound.waveOutputFile = file;
    g_sound.waveOutputFrames = frames;
    g_sound.waveOutputActive = true;
}

// Takes effect at the next start. The end reads the same field to decide on releasing music, so it
// should not change in between.
void SetMusicMode(int mode) { g_sound.musicMode = mode; }
int GetMusicMode() { return g_sound.musicMode; }

}  // namespace pusher_engine
