// game_events.h - the wheel behind the table, the door, and the jackpot and
// coin-drop events that open it.
//
// The wheel turns every frame. An event runs as a phase machine on the state
// block's eventPhase: the coin-drop event (phases 1 to 6) reverses the wheel
// so its coins ride out to the rim, parks the pusher, opens the door, lets
// every wheel coin be thrown onto the table and drops 50 new coins onto the
// wheel; the jackpot (phases 7 to 11) opens the door for the rim coins only
// and drops the stored coins in rounds until none is left. Coins move in
// UpdateCoins; here the wheel, the door and the coins' kinds change.
//
// Four test chords, read first each frame, start events and fill counters:
//   J + F7 held, Enter pressed   the coin-drop event
//   J + F8 held, Enter pressed   the jackpot
//   K + F7 held, Enter pressed   100 coins more in the stock
//   K + F8 held                  one roulette miss more every frame; the tenth starts the jackpot
#pragma once

#include <cstdint>

#include "engine/api/input.h"  // key codes

using namespace pusher_engine;

struct GameSession;

// The chords' keys: two letters and two function keys that no other control of the
// game uses.
inline constexpr int kKeyChordLetter1 = kKeyJ;
inline constexpr int kKeyChordLetter2 = kKeyK;
inline constexpr int kKeyChordFunction1 = kKeyF7;
inline constexpr int kKeyChordFunction2 = kKeyF8;

// Event phases.
inline constexpr int32_t kEventIdle = 0;
inline constexpr int32_t kEventStart = 1;
inline constexpr int32_t kEventWheelReverse = 2;
inline constexpr int32_t kEventDoorOpen = 3;
inline constexpr int32_t kEventRelease = 4;
inline constexpr int32_t kEventCoinDrop = 5;
inline constexpr int32_t kEventPreDrop = 6;
inline constexpr int32_t kJackpotStart = 7;
inline constexpr int32_t kJackpotWheelReverse = 8;
inline constexpr int32_t kJackpotDoorOpen = 9;
inline constexpr int32_t kJackpotDoorHalfClose = 10;
inline constexpr int32_t kJackpotCoinDrop = 11;

// The jackpot's end leaves this charge: 999 coins stored for the next one, 12 points over.
inline constexpr int32_t kJackpotRecharge = 12000;

// The first game step of every frame: the test chords, then the wheel and the event phase.
void UpdateEventPhase(GameSession& session);
