// scene_drawing.cpp - one game frame's picture, drawn onto the back screen.
#include "game/rules/scene_drawing.h"

#include "game/rules/game_session.h"

namespace {

constexpr int kTransparent = 1;
constexpr int kBannerX = 900;
constexpr int kBannerY = 500;
constexpr int32_t kChargePerCoin = 12;
constexpr int32_t kMaxCoinsToDrop = 9999;

constexpr int32_t kBannerLottery1 = 1;
constexpr int32_t kBannerLottery2 = 2;
constexpr int32_t kBannerStand1 = 1000;  // 1000..1099: banner 1 stands; 1100 ends it
constexpr int32_t kBannerStand2 = 2000;
constexpr int32_t kBannerStandFrames = 100;

constexpr int32_t kRouletteBannerGrow = 2000;
constexpr int32_t kRouletteBannerTurn = 2001;
constexpr int32_t kRouletteSpin = 2002;
constexpr int32_t kRouletteShowResult = 2004;
constexpr double kRouletteBannerTurnedAngle = 6.981317043304443;  // 400 degrees

float ModelRadians(double degrees) { return static_cast<float>(DegreesToRadians(degrees)); }

// Every model is drawn before it is placed, so it shows last frame's placement:
// the picture runs one frame behind the logic, the camera too.
void DrawCoins(GameSession& session) {
    GameServices& engine = session.engine;
    const GameStateBlock& state = session.state;
    for (int i = 0; i < kCoinSlots; ++i) {
        if (state.coinKind[i] == 0) continue;
        const int model = session.coinModels[i];
        engine.DrawModel(model);
        engine.SetModelPosition(model, state.coinX[i], state.coinY[i], state.coinZ[i]);
        engine.SetModelRotation(model, ModelRadians(state.coinRotX[i]), ModelRadians(state.coinRotY[i] - 90.0),
                                ModelRadians(state.coinRotZ[i]));
    }
}

void DrawLauncher(GameSession& session) {
    GameServices& engine = session.engine;
    const int model = session.launcherModels[0];
    engine.DrawModel(model);
    engine.SetModelPosition(model, -110.0f, 175.0f, -335.0f);
    engine.SetModelRotation(model, 0.0f, ModelRadians(session.state.launcherAngle), 0.0f);
}

// Five seven-segment reels in a cross: each segment is one frame of the
// model of its state (unlit, lit, highlighted), each reel its own copy.
void DrawReels(GameSession& session) {
    GameServices& engine = session.engine;
    for (int r = 0; r < kReelCount; ++r) {
        for (int s = 0; s < kReelSegmentCount; ++s) {
            const int32_t v = session.state.reelSegments[r][s];
            const int model = v == 0   ? session.segmentOffModels[r]
                              : v == 1 ? session.segmentLitModels[r]
                                       : session.segmentHighlightModels[r];
            engine.DrawModelFrame(model, s);
        }
    }
    static constexpr float kReelPlaces[kReelCount][3] = {
        {-475.0f, 225.0f, -120.0f}, {-505.0f, 225.0f, -120.0f}, {-445.0f, 225.0f, -120.0f}, {-475.0f, 275.0f, -120.0f}, {-475.0f, 175.0f, -120.0f}};
    for (const int* set : {session.segmentLitModels, session.segmentHighlightModels, session.segmentOffModels}) {
        for (int r = 0; r < kReelCount; ++r) {
            engine.SetModelPosition(set[r], kReelPlaces[r][0], kReelPlaces[r][1], kReelPlaces[r][2]);
        }
    }
}

void DrawMachine(GameSession& session) {
    GameServices& engine = session.engine;
    const GameStateBlock& state = session.state;
    engine.DrawModel(session.doorModel);
    engine.SetModelPosition(session.doorModel, 0.0f, state.doorHeight, 0.0f);
    engine.DrawModel(session.wheelModel);
    engine.DrawModel(session.wheelModel);
    engine.SetModelRotation(session.wheelModel, 0.0f, ModelRadians(state.wheelAngle), 0.0f);
    engine.DrawModel(session.pusherModel);
    engine.SetModelPosition(session.pusherModel, state.pusherX, 0.0f, 0.0f);
    engine.DrawModel(session.tableModel);
}

// The counters: lottery countdown and stock, the coin stock's seven digits,
// and the coins to drop, each digit a frame of its own copy of the digit
// model. Divisions truncate; the leading digits are not reduced modulo 10 (a
// value out of a frame's range draws nothing).
void DrawCounters(GameSession& session) {
    GameServices& engine = session.engine;
    GameStateBlock& state = session.state;
    const int* digits = session.counterDigitModels;
    const int32_t stock = state.coinStock;
    engine.DrawModelFrame(digits[0], state.lotteryCountdown / 10);
    engine.DrawModelFrame(digits[1], state.lotteryCountdown % 10);
    engine.DrawModelFrame(digits[2], state.lotteryStock);
    engine.DrawModelFrame(digits[9], stock % 10);
    engine.DrawModelFrame(digits[8], stock / 10 % 10);
    engine.DrawModelFrame(digits[7], stock / 100 % 10);
    engine.DrawModelFrame(digits[6], stock / 1000 % 10);
    engine.DrawModelFrame(digits[5], stock / 10000 % 10);
    engine.DrawModelFrame(digits[4], stock / 100000 % 10);
    engine.DrawModelFrame(digits[3], stock / 1000000);
    TransferChargeToCoins(state);
    const int32_t drop = state.coinsToDrop;
    engine.DrawModelFrame(digits[13], drop % 10);
    engine.DrawModelFrame(digits[12], drop / 10 % 10);
    engine.DrawModelFrame(digits[11], drop / 100 % 10);
    engine.DrawModelFrame(digits[10], drop / 1000 % 10);

    static constexpr float kDigitPlaces[14][3] = {
        {-240, 233, -52}, {-222, 233, -52}, {-240, 200, -52}, {-240, 167, -52}, {-222, 167, -52}, {-204, 167, -52}, {-186, 167, -52}, {-168, 167, -52}, {-150, 167, -52}, {-132, 167, -52}, {-240, 142, -71}, {-222, 142, -71}, {-204, 142, -71}, {-186, 142, -71}};
    for (int k = 0; k < 14; ++k) {
        engine.SetModelPosition(digits[k], kDigitPlaces[k][0], kDigitPlaces[k][1], kDigitPlaces[k][2]);
        // The coins-to-drop digits lie flat, a quarter turn about x.
        if (k >= 10) engine.SetModelRotation(digits[k], 1.5707964f, 0.0f, 0.0f);
    }
}

void PlaceCamera(GameSession& session) {
    const GameStateBlock& state = session.state;
    session.engine.PlaceCameraByAngles(static_cast<float>(state.cameraOffsetX - 250.0),
                                       static_cast<float>(state.cameraOffsetY + 520.0),
                                       static_cast<float>(state.cameraOffsetZ - 400.0), 0.7853982f, 0.0f, 0.0f);
}

void DrawMissLamps(GameSession& session) {
    GameServices& engine = session.engine;
    const int32_t misses = session.state.missCount;
    for (int i = 0; i < 9; ++i) {
        const int lamp = misses > i ? session.lampTiles[0] : session.lampTiles[1];
        engine.DrawGraphAt(150 + 100 * i, i % 2 == 0 ? 20 : 40, lamp, kTransparent);
    }
    engine.DrawGraphAt(1050, 20, misses == 10 ? session.lampTiles[2] : session.lampTiles[3], kTransparent);
}

// A banner grows by 5 hundredths of its size and 20 degrees a frame.
void DrawBannerImage(GameSession& session, int image) {
    const double value = session.state.bannerValue;
    session.engine.DrawGraphRotated(kBannerX, kBannerY, value * 0.01, DegreesToRadians(4.0 * value), image,
                                    kTransparent, 0);
}

// A lottery banner grows until its value reaches 100, then stands for 100
// frames and vanishes. The frame it reaches 100 draws it twice: growing, and
// at once standing.
void DrawLotteryBanner(GameSession& session) {
    GameStateBlock& state = session.state;
    const int32_t kind = state.bannerKind;
    if (kind == kBannerLottery1 || kind == kBannerLottery2) {
        DrawBannerImage(session, session.bannerImages[kind - 1]);
        if (state.bannerValue < 100.0f) {
            state.bannerValue += 5.0f;
            return;
        }
        state.bannerKind = kind == kBannerLottery1 ? kBannerStand1 : kBannerStand2;
    }
    for (int banner = 0; banner < 2; ++banner) {
        const int32_t first = banner == 0 ? kBannerStand1 : kBannerStand2;
        if (state.bannerKind < first || state.bannerKind > first + 999) continue;
        DrawBannerImage(session, session.bannerImages[banner]);
        state.bannerKind += 1;
        if (state.bannerKind >= first + kBannerStandFrames) state.bannerKind = 0;
    }
}

void DrawRouletteBanner(GameSession& session) {
    const GameStateBlock& state = session.state;
    if (state.lotteryState == kRouletteBannerGrow) DrawBannerImage(session, session.bannerImages[2]);
    if (state.lotteryState == kRouletteBannerTurn) {
        session.engine.DrawGraphRotated(kBannerX, kBannerY, 1.0, kRouletteBannerTurnedAngle, session.bannerImages[2],
                                        kTransparent, 0);
    }
}

// The strip scrolls up as the pointer grows: with the pointer at 100 j, tile j
// spans y 450 to 550, in the window the frame leaves open.
void DrawRouletteStrip(GameSession& session) {
    const GameStateBlock& state = session.state;
    if (state.lotteryState < kRouletteSpin || state.lotteryState > kRouletteShowResult) return;
    GameServices& engine = session.engine;
    engine.DrawGraphAt(400, 375, session.rouletteFrameImage, kTransparent);
    engine.SetDrawClipRect(0, 385, 1800, 615);
    for (int j = 0; j < 21; ++j) {
        engine.DrawGraphAt(400, 450 + 100 * j - state.roulettePointer,
                           session.rouletteStripTiles[kRouletteStripTable[j]], kTransparent);
    }
    engine.SetDrawClipRect(0, 0, 1800, 1000);
}

}  // namespace

double DegreesToRadians(double degrees) { return degrees * 3.1415927410125732 / 180.0; }

void TransferChargeToCoins(GameStateBlock& state) {
    if (state.payoutCharge <= kChargePerCoin) return;
    state.payoutCharge -= kChargePerCoin;
    if (state.coinsToDrop < kMaxCoinsToDrop) state.coinsToDrop += 1;
}

void DrawGameScene(GameSession& session) {
    DrawCoins(session);
    DrawLauncher(session);
    DrawReels(session);
    DrawMachine(session);
    DrawCounters(session);
    PlaceCamera(session);
    DrawMissLamps(session);
    DrawLotteryBanner(session);
    DrawRouletteBanner(session);
    DrawRouletteStrip(session);
}
