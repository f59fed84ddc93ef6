// The built game under Wine in Xvfb, its event started by a test chord held
// with xdotool the way a player holds keys: the screen, read back while the
// game runs, shows the door go down, the wheel's coins thrown onto the
// pusher's deck and new coins dropped onto the wheel; Escape in the middle
// of the event saves it, a restart goes on with it, and the game comes back
// to normal play (the default light again, the door shut), which the saved
// block confirms. Every wait is for what the screen or the process shows,
// within a number of the game's own frames: a loaded machine runs fewer
// frames a second, which makes the test slower, not red.
//
// Screen places come from the camera as the game places it (eye at (-250,
// 520, -400), looking 45 degrees down along +z) and the engine's default
// projection (60 degrees of view, height over width as the aspect); the
// door, wheel and deck are where the stand-in models put them.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/coin_motion.h"
#include "game/rules/game_events.h"
#include "win/game_program_support.h"

using namespace game_program;

namespace {

// Every material shows its colour times emissive + diffuse lighting (no ambient, no highlight), so hues
// stay as ratios under every light and the emissive part is the darkest a face gets: the event's lights
// stand below the wheel's top and leave it that alone. The gold coin (green about 0.8 of red, red at
// least 1 x 0.45 x 255 = 115) against the orange door (about 0.58, red at least 97) and the red wheel
// sectors.
bool CoinColored(uint32_t c) { return Red(c) > 90 && Green(c) * 10 > Red(c) * 7 && Green(c) > Blue(c) + 50; }
bool DoorColored(uint32_t c) {
    return Red(c) > 90 && Green(c) * 100 < Red(c) * 68 && Green(c) * 100 > Red(c) * 38 && Blue(c) * 10 < Red(c) * 3;
}

// Pixels of the kind within the rectangle.
int CountIn(const ScreenShot& shot, int x0, int y0, int x1, int y1, bool (*kind)(uint32_t)) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += kind(shot.At(x, y));
    return n;
}

// A red sector (0.85, 0.15, 0.15, emissive 0.4): red at least 87, green and blue 0.18 of it.
bool SectorRed(uint32_t c) { return Red(c) > 60 && Green(c) * 10 < Red(c) * 4 && Blue(c) * 10 < Red(c) * 4; }
// Washed out to white. The whitest the wheel shows is its white sector (0.95 grey, emissive 0.4) under the
// default light, 0.95 x (0.4 + 0.8 x 0.58) x 255 = 209; the event's lights leave it at its emissive 97.
bool Washed(uint32_t c) { return Red(c) > 240 && Green(c) > 240 && Blue(c) > 240; }

// Pixels of the kind on the screen rectangle spanned by two world points.
int CountBetween(const ScreenShot& shot, ScreenPoint a, ScreenPoint b, bool (*kind)(uint32_t)) {
    return CountIn(shot, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1, kind);
}
// The door (x -62..2, y 160..186 at z -32 when shut) stands above the wheel's top (y 157); fully open it is
// 25 lower, sunk below the wheel. The door counts as down only where the wheel's red sectors show in its
// place, so a scene that draws nothing there is not taken for an open door.
int DoorPixels(const ScreenShot& shot) {
    return CountBetween(shot, Project(-55, 183, -32), Project(-5, 166, -32), DoorColored);
}
int WheelRedPixels(const ScreenShot& shot) {
    return CountBetween(shot, Project(-60, 157, 0), Project(60, 157, 0), SectorRed) +
           CountBetween(shot, Project(0, 157, 60), Project(0, 157, -60), SectorRed);
}
// White pixels within the screen rectangle around the wheel's top (radius 66 about the origin, y 157).
int WheelWashedPixels(const ScreenShot& shot) {
    int x0 = 1800, y0 = 1000, x1 = 0, y1 = 0;
    for (const float x : {-66.0f, 66.0f})
        for (const float z : {-66.0f, 66.0f}) {
            const ScreenPoint p = Project(x, 157, z);
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x + 1), y1 = std::max(y1, p.y + 1);
        }
    return CountIn(shot, std::max(x0, 0), std::max(y0, 0), std::min(x1, 1800), std::min(y1, 1000), Washed);
}
bool DoorShut(const ScreenShot& shot) { return DoorPixels(shot) > 200; }
bool DoorDown(const ScreenShot& shot) { return DoorPixels(shot) < 5 && WheelRedPixels(shot) > 100; }
// Coins on the back half of the wheel (top at y 157, radius 66, rim left out), clear of the door.
int WheelCoinPixels(const ScreenShot& shot) { return CountIn(shot, 1230, 398, 1380, 450, CoinColored); }
// Coins on the pusher's deck (x -200..60 from the pusher, z -272..-110, top at y 118).
int DeckCoinPixels(const ScreenShot& shot) { return CountIn(shot, 960, 640, 1460, 940, CoinColored); }

// The mean colour of a bare stretch of the field, which the lights change: the default light in normal
// play, the blinking point lights in an event.
uint32_t FieldShade(const ScreenShot& shot) {
    const ScreenPoint a = Project(-400, 85, -150), b = Project(-330, 85, -110);
    long r = 0, g = 0, bl = 0, n = 0;
    for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
        for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) {
            const uint32_t c = shot.At(x, y);
            r += Red(c), g += Green(c), bl += Blue(c), ++n;
        }
    return n ? uint32_t(r / n) << 16 | uint32_t(g / n) << 8 | uint32_t(bl / n) : 0;
}

// The game run in the folder with its window kept active (it runs only while active). Every wait
// counts the game's own frames: a loaded machine runs them slower, which makes the test slower only.
struct RunningGame {
    GameProcess game;
    HWND window = nullptr;
    explicit RunningGame(const std::string& folder) : game(folder) {
        HWND shown = game.started() ? game.WaitForWindow(kGameStallMs) : nullptr;
        if (shown && Activate(shown)) window = shown;
    }
    // Screens taken after game frames until one satisfies the test; false after frameLimit frames.
    bool WaitForScreen(const std::function<bool(const ScreenShot&)>& test, long long frameLimit,
                       ScreenShot* last = nullptr) {
        return RunUntil(game, window, frameLimit, [&] {
            ScreenShot shot = ShootClientArea(window);
            if (shot.width != 1800 || shot.height != 1000) return false;
            const bool met = test(shot);
            if (last) *last = std::move(shot);
            return met;
        });
    }
    // Escape, held until the game answers: it saves and ends. Pressed again only when the game is still
    // running after 200 frames more and the window was shown to have lost the X focus meanwhile (it
    // had to be brought to the front again, or the focus is elsewhere now): a game that misses a key
    // its window had fails.
    long Escape() {
        long code = -2;
        for (int attempt = 1; attempt <= 3 && code == -2; ++attempt) {
            if (!FocusForKeys(window)) continue;
            const int reactivations = g_windowReactivations;
            if (!KeyDown("Escape")) continue;
            RunUntil(game, window, 200, [] { return false; });
            if (!game.Running()) code = game.WaitForExit(kGameExitTimeoutMs);
            const bool focusLost = g_windowReactivations != reactivations || !HasXFocus(window);
            KeyUp("Escape");
            if (code != -2) break;
            MESSAGE("Escape pressed, attempt ", attempt, ": the game still runs",
                    std::string(focusLost ? " (its window had lost the X focus)" : ""));
            if (!focusLost) break;
        }
        return code;
    }
};

// Two keys held, Enter pressed and let go, the two keys let go.
bool PressChord(const char* letter, const char* function) {
    const std::string l = letter, f = function;
    return RunUnixCommand("timeout 5 xdotool keydown " + l + " && sleep 0.2 && timeout 5 xdotool keydown " + f +
                              " && sleep 0.3 && timeout 5 xdotool keydown Return && sleep 0.4 && timeout 5 xdotool "
                              "keyup Return && sleep 0.2; timeout 5 xdotool keyup " +
                              f + " " + l,
                          20000) == 0;
}

bool SameShade(uint32_t a, uint32_t b) { return Near(a, b, 6); }

}  // namespace

// The event the test starts by its chord, and what the saved block shows of it.
struct EventCase {
    const char* name;
    const char* functionKey;  // held with J
    int32_t firstPhase;       // the phase after its start
    int32_t lotteryWhileRunning;
    int32_t chargeAtEndAtLeast;  // coins to drop plus charge / 12 once it has ended
};
// The jackpot: its end charges the next one with 999 coins, which the scene then stores one a frame.
const EventCase kEvent = {"the jackpot", "F8", kJackpotWheelReverse, 1100, 990};

TEST_CASE(
    "the jackpot's chord opens the door, throws the wheel's coins onto the deck and drops new ones; "
    "Escape saves mid-event and a restart plays it to its end") {
    REQUIRE(RunningUnderWine());
    INFO(kEvent.name);
    const std::string folder = RunFolder("event_run");
    REQUIRE(CopyGameImages(folder));
    REQUIRE(CopyGameModels(folder));
    // The pusher swinging, twelve coins riding the wheel, 20 coins stored for the jackpot, an empty table.
    auto state = std::make_unique<GameStateBlock>();
    state->coinStock = 800;
    state->launcherAngle = 30.0f;
    state->lotteryCountdown = 7;
    state->wheelStep = 5.0f;
    state->coinsToDrop = 20;
    for (int i = 0; i < 12; ++i) {
        state->coinKind[i] = kCoinOnWheel;
        state->coinTier[i] = -1;
        state->coinY[i] = 160.0f;
        state->coinWheelRadius[i] = 40.0f;
        state->coinWheelAngle[i] = 30.0f * i;
    }
    REQUIRE(WriteFileBytes(folder + "\\" + kStateFileName, state.get(), sizeof *state));

    uint32_t normalShade = 0;
    // The most white pixels over the wheel on any screen under the event's lights, whose near light
    // blinks every few frames.
    int washedMost = 0, eventScreens = 0;
    const auto underEventLights = [&](const ScreenShot& s) {
        washedMost = std::max(washedMost, WheelWashedPixels(s));
        ++eventScreens;
    };
    {
        RunningGame run(folder);
        REQUIRE(run.window != nullptr);
        // Normal play: the door shut, coins on the wheel, none on the deck; the field's shade under the default light.
        ScreenShot shot;
        REQUIRE(run.WaitForScreen([](const ScreenShot& s) { return DoorShut(s) && WheelCoinPixels(s) > 100; }, 2400,
                                  &shot));
        const int deckBefore = DeckCoinPixels(shot);
        normalShade = FieldShade(shot);
        MESSAGE("normal play: wheel coin pixels ", WheelCoinPixels(shot), ", deck ", deckBefore, ", field shade ",
                normalShade, ", door ", DoorPixels(shot), ", wheel red ", WheelRedPixels(shot));

        SavePictureTo(shot, folder + "\\normal.png");
        // The chord, pressed again only when the event's lights never came and the window was shown to
        // have lost the X focus meanwhile: a game that misses a chord its window had fails.
        bool started = false;
        for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
            REQUIRE(FocusForKeys(run.window));
            const int reactivations = g_windowReactivations;
            REQUIRE(PressChord("j", kEvent.functionKey));
            started = run.WaitForScreen([&](const ScreenShot& s) { return !SameShade(FieldShade(s), normalShade); },
                                        600, &shot);
            const bool focusLost = g_windowReactivations != reactivations || !HasXFocus(run.window);
            MESSAGE("chord pressed, attempt ", attempt,
                    std::string(started     ? ": the event's lights are on"
                                : focusLost ? ": no event, the window had lost the X focus"
                                            : ": no event"));
            if (!started && !focusLost) break;
        }
        REQUIRE(started);
        const bool down = run.WaitForScreen(
            [&](const ScreenShot& s) {
                underEventLights(s);
                return DoorDown(s);
            },
            3000, &shot);
        SavePictureTo(shot, folder + "\\last.png");
        REQUIRE(down);
        SavePictureTo(shot, folder + "\\door_down.png");
        REQUIRE(run.WaitForScreen(
            [&](const ScreenShot& s) {
                underEventLights(s);
                return DeckCoinPixels(s) > deckBefore + 400;
            },
            1200, &shot));
        SavePictureTo(shot, folder + "\\thrown.png");
        CHECK_FALSE(SameShade(FieldShade(shot), normalShade));  // the event's lights
        // The wheel keeps its colours under them, its red sectors showing and white almost nowhere over
        // it: washed out, its top was some ten thousand white pixels; a thrown coin turned to the near
        // light may show a few.
        CHECK(WheelRedPixels(shot) > 100);
        // How many screens the waits above took depends on how fast this machine shoots them against
        // the game's frames: more are taken while the event's lights stay on, up to 20 (the near light
        // blinks every few frames; a screen or two is about a frame).
        ScreenShot more;
        run.WaitForScreen(
            [&](const ScreenShot& s) {
                if (SameShade(FieldShade(s), normalShade)) return true;
                underEventLights(s);
                return eventScreens >= 20;
            },
            200, &more);
        MESSAGE("event screens ", eventScreens, ", most white pixels over the wheel ", washedMost);
        CHECK(eventScreens >= 20);
        CHECK(washedMost < 300);
        REQUIRE(run.Escape() == 0);
    }
    const Bytes midEvent = ReadFileBytes(folder + "\\" + kStateFileName);
    REQUIRE(midEvent.size() == kGameStateSize);
    auto saved = LoadedBlock(midEvent);
    MESSAGE("saved mid-event: phase ", saved->eventPhase, ", door ", saved->doorHeight, ", lottery ",
            saved->lotteryState);
    // Mid-event: one of the jackpot's own phases, or the coin drop it ends with, which a loaded
    // machine (more frames between the screens above) may have reached by the Escape.
    CHECK((saved->eventPhase >= kEvent.firstPhase || saved->eventPhase == kEventCoinDrop));
    CHECK(saved->lotteryState == kEvent.lotteryWhileRunning);
    int thrown = 0;
    for (int i = 0; i < 12; ++i) thrown += saved->coinKind[i] == kCoinThrown || saved->coinKind[i] >= kCoinSettling;
    CHECK(thrown > 0);

    {
        RunningGame run(folder);
        REQUIRE(run.window != nullptr);
        ScreenShot shot;
        // New coins come down on the wheel, and at last normal play: the door shut and the default light's shade
        // held over 60 frames of screens.
        REQUIRE(run.WaitForScreen([](const ScreenShot& s) { return WheelCoinPixels(s) > 300; }, 4000, &shot));
        SavePictureTo(shot, folder + "\\dropped.png");
        int steady = 0;
        long long steadySince = 0;
        const bool normal = run.WaitForScreen(
            [&](const ScreenShot& s) {
                if (!(DoorShut(s) && SameShade(FieldShade(s), normalShade))) {
                    steady = 0;
                    return false;
                }
                if (steady++ == 0) steadySince = run.game.Frames();
                return run.game.Frames() - steadySince > 60 && steady > 6;
            },
            4800, &shot);
        MESSAGE("field shade at the end ", FieldShade(shot));
        REQUIRE(normal);
        SavePictureTo(shot, folder + "\\normal_again.png");
        REQUIRE(run.Escape() == 0);
    }
    auto after = LoadedBlock(ReadFileBytes(folder + "\\" + kStateFileName));
    CHECK(after->eventPhase == kEventIdle);
    CHECK(after->lotteryState == 0);
    CHECK(after->doorHeight == 0.0f);
    CHECK(after->lightMode == 0);
    CHECK(after->coinsToDrop + after->payoutCharge / 12 >= kEvent.chargeAtEndAtLeast);
    int onWheel = 0, onDeck = 0;
    for (int i = 0; i < kCoinSlots; ++i) {
        // The last drops may still be falling onto the wheel.
        onWheel += after->coinKind[i] == kCoinOnWheel || after->coinKind[i] == kCoinFallingToWheel;
        onDeck += after->coinKind[i] == kCoinOnTable;
    }
    CHECK(onWheel >= 49);
    CHECK(onDeck > 0);
}
