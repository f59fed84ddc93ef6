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
constexpr int32_t kBannerStand1 = 1000;   // 1000..1099: banner 1 stands; 1100 ends it
constexpr int32_t kBannerStand2 = 2000;
constexpr int32_t kBannerStandFrames = 100;

constexpr int32_t kRouletteBannerGrow = 2000;
constexpr int32_t kRouletteBannerTurn = 2001;
constexpr int32_t kRouletteSpin = 2002;
constexpr int32_t kRouletteShowResult = 2004;
constexpr double kRouletteBannerTurnedAngle = 6.981317043304443;   // 400 degrees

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
    TransferChargeToCoins(session.state);
    DrawMissLamps(session);
    DrawLotteryBanner(session);
    DrawRouletteBanner(session);
    DrawRouletteStrip(session);
}
