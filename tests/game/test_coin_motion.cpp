// The launcher, the coins and the table against a fake engine: firing by
// pressed and held keys, the shot's place and angle, the coin kinds' steps,
// pushing on one tier, the won coin and the lottery stock, and every edge of
// the table and the field. Expected values are worked by hand from the
// game's rules (angles with pi as the nearest float).
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/rules/coin_motion.h"
#include "game/rules/game_resources.h"
#include "game/rules/game_session.h"
#include "game/rules/key_hold_counts.h"
#include "game/rules/table_constraints.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

// Positions differ between the native and the Windows C library only in the last bits.
constexpr double kTolerance = 1e-4;

// Puts one GameSession on a fake engine and an in-memory file system. The engine and files are
// declared before the session because it is constructed from them; members are destroyed in
// reverse order, so both outlive it.
struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);

    Fixture() {
        // Run before any frame so that the session has the sound handles that Played looks up in
        // soundEffects.
        LoadGameResources(*session);
        // 30 lies inside the 20 to 46 range the launcher is held to, so a frame without keys
        // leaves the angle as it is.
        state().launcherAngle = 30.0f;
    }
    GameStateBlock& state() { return session->state; }

    // One frame of keys and coins, as the frame loop reads them.
    void Frame(std::set<int> keys = {}) {
        // The set replaces the previous frame's keys, so calling Frame() with no argument releases
        // everything. The hold counts are updated before the coins, because a fresh press and a
        // held key fire by different rules.
        engine.keysDown = std::move(keys);
        UpdateKeyHoldCounts(*session);
        UpdateCoins(*session);
    }
    // Coin slot i as a coin of that kind at that place.
    void Put(int i, int32_t kind, int32_t tier, float x, float y, float z) {
        // Kind, tier and place are all that is written. Rotations and wheel values keep what the
        // slot had, so a test that depends on them sets them itself after this call.
        state().coinKind[i] = kind;
        state().coinTier[i] = tier;
        state().coinX[i] = x;
        state().coinY[i] = y;
        state().coinZ[i] = z;
    }
    void Constrain(int i, int32_t area) {
        // ConstrainCoin takes its coin from currentCoin, not from an argument. Calling it directly
        // tests the edges without the movement and pushes of a whole frame.
        session->currentCoin = i;
        ConstrainCoin(*session, area);
    }
    // Counts exact call texts in the engine's log over the whole life of the fixture. The effect
    // index starts at 0, so se01 is 0 and se12 is 11.
    std::size_t Played(int effect) const {
        return engine.Count("PlaySoundHandle(" + std::to_string(session->soundEffects[effect]) + ",1,1)");
    }
};

}  // namespace

// The cooldown counts up by 1 a frame to 5 and a shot sets it back to 0. A fresh press needs at
// least 3, a held A or S needs 5. Z pressed on frames 1, 3, 5 and 7 from a full count fires on 1,
// finds 2 on frame 3, and fires again on frame 5 with 4.
TEST_CASE("pressed keys fire at most every 3 frames, held keys every 5, and only from a stock") {
    struct Case {
        const char* name;
        int key;
        std::string pattern;  // per frame: 1 down, 0 up
        int32_t cooldown;     // at the start
        std::string shots;    // per frame: 1 where a coin is fired
    };
    const Case cases[] = {
        {"Z held fires once", kKeyZ, "1111111111", 5, "1000000000"},
        {"Z again after 2 frames does not fire", kKeyZ, "1010101", 5, "1000100"},
        {"Z again after 3 frames fires", kKeyZ, "1001001", 5, "1001001"},
        {"X like Z", kKeyX, "1001", 5, "1001"},
        {"Z at program start waits for 3 frames", kKeyZ, "10101", 0, "00100"},
        {"A held fires every 5", kKeyA, "111111111111", 5, "100001000010"},
        {"S held from program start", kKeyS, "1111111111", 0, "0000100001"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Fixture f;
        f.state().coinStock = 100;
        // Starting at 5 lets the first frame fire; starting at 0 makes a held key wait until the
        // fifth frame and a repeated press until the third.
        f.session->fireCooldown = c.cooldown;
        std::string shots;
        for (char down : c.pattern) {
            // A shot is recognised by the stock going down, so the pattern is read without looking
            // at slots or sounds.
            const int32_t before = f.state().coinStock;
            f.Frame(down == '1' ? std::set<int>{c.key} : std::set<int>{});
            shots += f.state().coinStock < before ? '1' : '0';
        }
        CHECK(shots == c.shots);
    }

    Fixture empty;
    empty.state().coinStock = 0;
    // Z goes down afresh on every other frame while A stays held, so both ways of firing are
    // tried. With no stock neither may reset the cooldown, which therefore climbs to 5 and stays
    // there.
    for (int frame = 0; frame < 12; ++frame) empty.Frame(frame % 2 == 0 ? std::set<int>{kKeyZ, kKeyA} : std::set<int>{kKeyA});
    CHECK(empty.session->fireCooldown == 5);
    CHECK(empty.state().coinKind[0] == kCoinFree);
    CHECK(empty.state().coinStock == 0);
}

TEST_CASE("a shot takes the lowest free slot at the launcher's angle before this frame's turn") {
    Fixture f;
    f.state().coinStock = 10;
    f.state().payoutCharge = 1;
    f.session->fireCooldown = 5;
    // Slot 0 is occupied, so the lowest free slot is 1.
    f.Put(0, kCoinOnTable, 0, -100.0f, 119.0f, -140.0f);
    // Fires and turns in the same frame: the launcher ends at 32 while the coin's rotY is still
    // 30, which fixes the order of shot first, turn second.
    f.Frame({kKeyZ, kKeyDown});
    CHECK(f.state().launcherAngle == 32.0f);
    CHECK(f.state().coinStock == 9);
    // The charge of 1 gains 2 for the fired coin.
    CHECK(f.state().payoutCharge == 3);
    CHECK(f.session->fireCooldown == 0);
    REQUIRE(f.state().coinKind[1] == kCoinFlying);
    CHECK(f.state().coinTier[1] == -1);
    CHECK(f.state().coinRotX[1] == 90.0f);
    CHECK(f.state().coinRotY[1] == 30.0f);
    CHECK(f.state().coinRotZ[1] == 0.0f);
    // Fired at z 50 cos 30 - 335 and x 50 sin 30 - 110, then flown one step of 5 the same frame.
    CHECK(f.state().coinZ[1] == doctest::Approx(55.0 * std::sqrt(3.0) / 2.0 - 335.0).epsilon(kTolerance));
    // The starting distance of 50 plus the step of 5 makes 55, and sin 30 halves it to 27.5, so x
    // is -82.5.
    CHECK(f.state().coinX[1] == doctest::Approx(27.5 - 110.0).epsilon(kTolerance));
    CHECK(f.state().coinY[1] == 170.0f);
}

TEST_CASE("the launcher turns 2 a frame within 20 to 46") {
    struct Case {
        float angle;
        std::set<int> keys;
        float after;
    };
    // Two keys for the same direction still turn 2, not 4, and opposite keys cancel. From 21 a
    // turn to 19 is raised to 20. The last two cases press nothing, which shows that the limits
    // are applied even on a frame without a turn.
    for (const Case& c : {Case{30, {kKeyUp}, 28}, Case{30, {kKeyUp, kKeyLeft}, 28}, Case{30, {kKeyRight}, 32},
                          Case{30, {kKeyUp, kKeyDown}, 30}, Case{46, {kKeyDown}, 46}, Case{21, {kKeyLeft}, 20},
                          Case{50, {}, 46}, Case{10, {}, 20}}) {
        CAPTURE(c.angle);
        Fixture f;
        f.state().launcherAngle = c.angle;
        f.Frame(c.keys);
        CHECK(f.state().launcherAngle == c.after);
    }
}

// One frame holds both a shot and a win, so the charge is 2 + 1 = 3, or 0 when both are withheld.
// State 1003 still gives 3, so a nonzero lottery state is not enough to stop the charge.
TEST_CASE("a fired coin adds 2 charge points, none during the jackpot; a won one 1, none during the jackpot") {
    for (int32_t lottery : {0, 1100, 1003}) {
        CAPTURE(lottery);
        Fixture f;
        f.state().lotteryState = lottery;
        f.state().coinStock = 5;
        f.session->fireCooldown = 5;
        // At 20 a frame the coin goes from -15 to -35, below the -20 at which it is won, in this
        // single frame. Slot 9 leaves slot 0 free for the shot.
        f.Put(9, kCoinFallingOut, -3, -430.0f, -15.0f, -200.0f);
        f.state().lotteryCountdown = 5;
        f.Frame({kKeyZ});
        CHECK(f.state().payoutCharge == (lottery == 1100 ? 0 : 3));
    }
}

TEST_CASE("a flying coin sinks to 133 in nine frames and settles where it lands; one landing at x -5 is set to -12") {
    Fixture f;
    f.Put(0, kCoinFlying, -1, -100.0f, 175.0f, -300.0f);
    f.state().coinRotX[0] = 90.0f;
    f.state().coinRotY[0] = 180.0f;  // straight on toward smaller z: never lands in nine frames
    for (int frame = 0; frame < 9; ++frame) f.Frame();
    CHECK(f.state().coinY[0] == 133.0f);
    // A tenth frame shows that 133 is a floor and not just a height the coin passes through.
    f.Frame();
    CHECK(f.state().coinY[0] == 133.0f);

    Fixture g;
    g.Put(0, kCoinFlying, -1, -10.0f, 150.0f, -200.0f);
    g.state().coinRotX[0] = 90.0f;
    g.state().coinRotY[0] = 90.0f;  // toward larger x: -10 + 5 = -5
    // The step takes x to -5, beyond the table's limit at -12, so landing and the wall stop both
    // act within this frame.
    g.Frame();
    CHECK(g.state().coinKind[0] == kCoinSettling);
    // The tier is accepted as a range: a coin landing on the table gets 0 to 2, one landing on the
    // field gets 3 to 5.
    CHECK(g.state().coinTier[0] >= 0);
    CHECK(g.state().coinTier[0] <= 2);
    CHECK(g.state().coinX[0] == -12.0f);
    CHECK(g.state().coinRotX[0] == 80.0f);
    // Lies flat after ten frames in all, on the table from then on.
    for (int frame = 0; frame < 8; ++frame) g.Frame();
    // After nine frames the coin still counts as settling; the change to a table coin comes with
    // the tenth.
    CHECK(g.state().coinKind[0] == kCoinSettling);
    g.Frame();
    CHECK(g.state().coinKind[0] == kCoinOnTable);
    CHECK(g.state().coinRotX[0] == 0.0f);
}

// A push moves the other coin 2 units away from the pusher, then nudges z by 0.01 away from -155.
// From z -178 that gives -176 and then -176.01; from -140, on the other side, it gives -139.99.
// Two coins on one spot have no direction, and the push then goes toward larger z: -150 to -148 to
// -147.99.
TEST_CASE("pushing: one tier only, within 22 units inclusive, never toward the back, away from z -155") {
    struct Case {
        const char* name;
        int32_t tierK, tierI, argument;
        float xk, zk, xi, zi;
        float xAfter, zAfter;
    };
    const Case cases[] = {
        {"22 units along z: pushed", 0, 0, 0, -100, -200, -100, -178, -100, -176.01f},
        {"just over 22: not pushed", 0, 0, 0, -100, -200, -100, -177.99f, -100, -177.99f},
        {"toward the front: x moves too", 1, 1, 1, -100, -200, -110, -200, -112, -200.01f},
        {"toward the back: x stays", 2, 2, 2, -100, -140, -90, -140, -90, -139.99f},
        {"different tiers", 0, 1, 0, -100, -200, -100, -190, -100, -190},
        {"argument not the pusher's tier", 0, 0, 1, -100, -200, -100, -190, -100, -190},
        {"in the air: nothing", -1, -1, 0, -100, -200, -100, -190, -100, -190},
        {"one spot: straight along z", 3, 3, 3, -300, -150, -300, -150, -300, -147.99f},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Fixture f;
        f.Put(4, kCoinOnTable, c.tierK, c.xk, 119.0f, c.zk);
        f.Put(8, kCoinOnTable, c.tierI, c.xi, 119.0f, c.zi);
        f.session->currentCoin = 4;
        PushCoinsApart(*f.session, c.argument);
        // The tolerance is relative: near 176 it allows about 0.0002, small enough for a missing
        // 0.01 nudge to fail the check.
        CHECK(f.state().coinX[8] == doctest::Approx(c.xAfter).epsilon(1e-6));
        CHECK(f.state().coinZ[8] == doctest::Approx(c.zAfter).epsilon(1e-6));
        CHECK(f.state().coinX[4] == c.xk);  // the pusher stays
        CHECK(f.state().coinZ[4] == c.zk);
    }
}

TEST_CASE("pushes found through the grid are bit for bit those of a scan of every slot") {
    // Layouts that stress the grid: a dense heap across cell edges (multiples of 32), coins
    // 2048 apart (the grid's wrap, so far coins share cells), every tier and the air, free slots
    // with stale tiers (the scan pushes those too), and places far off the table.
    struct Layout {
        const char* name;
        float spread;  // the heap's size
        float centreX, centreZ;
        bool wrapTwins;  // every fourth coin moved 2048 along x
    };
    const Layout layouts[] = {
        {"a dense heap on a cell corner", 40.0f, -320.0f, -192.0f, false},
        {"a wide field", 600.0f, -200.0f, -200.0f, false},
        {"wrapped twins", 60.0f, -256.0f, -160.0f, true},
        {"all on one spot", 0.0f, -300.0f, -150.0f, false},
    };
    for (const Layout& layout : layouts) {
        CAPTURE(layout.name);
        // Both sessions receive identical coins; one is pushed by the scan and the other through
        // the grid.
        Fixture scan, grid;
        // A fixed seed gives the same coins on every run, so a failure can be repeated.
        uint32_t seed = 99;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (int i = 0; i < kCoinSlots; ++i) {
            // The draw gives -0.5 up to just under 0.5 of the spread. With 40 around -320 the heap
            // runs from -340 to just under -300, across the cell edge at -320.
            const float x = layout.centreX + layout.spread * (static_cast<float>(next() % 10000) / 10000.0f - 0.5f) +
                            (layout.wrapTwins && i % 4 == 0 ? 2048.0f : 0.0f);
            const float z = layout.centreZ + layout.spread * (static_cast<float>(next() % 10000) / 10000.0f - 0.5f);
            const int32_t tier = static_cast<int32_t>(next() % 9) - 2;  // -2..6: the air, the six tiers, none
            // Every seventh slot is free yet keeps its drawn tier and place, as the scan goes by
            // tier and does not ask for the kind.
            const int32_t kind = i % 7 == 0 ? kCoinFree : kCoinOnTable;
            scan.Put(i, kind, tier, x, 119.0f, z);
            grid.Put(i, kind, tier, x, 119.0f, z);
        }
        auto before = std::make_unique<GameStateBlock>(scan.state());
        // Built after the coins are placed and not rebuilt in the loop. Pushes move coins as k
        // advances, so the grid has to go on finding them at their new places or the two states
        // drift apart.
        grid.session->coinGrid->Rebuild(grid.state());
        // Both sides take the pushers in the same ascending order. Each push changes the places
        // that later pushers see, so another order would give another result.
        for (int k = 0; k < kCoinSlots; ++k) {
            scan.session->currentCoin = k;
            // At most one of the six calls matches the pusher's tier; a pusher at -2, -1 or 6
            // moves nothing.
            for (int32_t tier = 0; tier <= 5; ++tier) PushCoinsApart(*scan.session, tier);
            grid.session->currentCoin = k;
            PushNearCoins(*grid.session, *grid.session->coinGrid);
        }
        // Compares the whole block, so a difference in the last bit of a float fails, and so does
        // a write to some unrelated field.
        CHECK(std::memcmp(&scan.state(), &grid.state(), sizeof(GameStateBlock)) == 0);
        // The pushes did move coins.
        int moved = 0;
        // z is the coordinate watched because a push toward the back leaves x unchanged. Without
        // this count, two methods that both did nothing would pass the comparison.
        for (int i = 0; i < kCoinSlots; ++i) moved += scan.state().coinZ[i] != before->coinZ[i];
        CHECK(moved > 100);
    }
}

TEST_CASE("a diagonal push moves by 2 along the line between the coins") {
    Fixture f;
    f.Put(0, kCoinOnField, 4, -300.0f, 85.0f, -200.0f);
    f.Put(1, kCoinOnField, 4, -309.0f, 85.0f, -188.0f);  // 9 forward, 12 across: 15 away
    f.session->currentCoin = 0;
    // The direction is 9/15 and 12/15, so the coin moves 1.2 in x to -310.2 and 1.6 in z to
    // -186.4, then 0.01 further from -155 to -186.41.
    PushCoinsApart(*f.session, 4);
    CHECK(f.state().coinX[1] == doctest::Approx(-309.0 - 2.0 * 9.0 / 15.0).epsilon(1e-6));
    CHECK(f.state().coinZ[1] == doctest::Approx(-188.0 + 2.0 * 12.0 / 15.0 - 0.01).epsilon(1e-6));
}

TEST_CASE("a won coin: se01, one more coin, the countdown, and the lottery stock up to 9 with se12") {
    struct Case {
        int32_t stock, countdown, lotteryStock;
        int32_t stockAfter, lotteryStockAfter;
        bool refilled, se12;
    };
    // A countdown of 1 and one already at 0 both refill and add to the lottery stock, so the count
    // does not go negative. At a lottery stock of 9 the countdown still refills, but the stock
    // stays and se12 is silent. A coin stock of 9999999 is the ceiling.
    for (const Case& c : {Case{100, 5, 0, 101, 0, false, false}, Case{100, 1, 3, 101, 4, true, true},
                          Case{100, 0, 3, 101, 4, true, true}, Case{100, 1, 9, 101, 9, true, false},
                          Case{9999999, 2, 0, 9999999, 0, false, false}}) {
        CAPTURE(c.countdown);
        CAPTURE(c.lotteryStock);
        Fixture f;
        f.state().coinStock = c.stock;
        f.state().lotteryCountdown = c.countdown;
        f.state().lotteryStock = c.lotteryStock;
        // One step of 20 takes the coin from -5 to -25, below -20, so it is won in this frame.
        f.Put(2, kCoinFallingOut, -3, -425.0f, -5.0f, -200.0f);
        f.state().coinRotZ[2] = -180.0f;
        f.Frame();
        CHECK(f.state().coinKind[2] == kCoinFree);
        // The tilt was -180 before the frame, so the 0 shows that winning a coin also clears it.
        CHECK(f.state().coinRotZ[2] == 0.0f);
        CHECK(f.Played(0) == 1);
        CHECK(f.Played(11) == (c.se12 ? 1u : 0u));
        CHECK(f.state().coinStock == c.stockAfter);
        CHECK(f.state().lotteryStock == c.lotteryStockAfter);
        if (c.refilled) {
            // The new countdown is drawn at random, so the test holds it to its range of 10 to 25.
            CHECK(f.state().lotteryCountdown >= 10);
            CHECK(f.state().lotteryCountdown <= 25);
        } else {
            CHECK(f.state().lotteryCountdown == c.countdown - 1);
        }
    }
}

// Flat coins end at offset 165 minus the tier. Past that, the tilt is -(offset + 12 - tier) and
// the height 125 - 2 * tier: tier 1 at 165 gives -176 and 123. While the pusher's angle is 240 to
// 340, both included, a coin at 190 still holds; outside that range it drops.
TEST_CASE("table edges: tilt by tier, the fall threshold by the pusher's angle") {
    struct Case {
        const char* name;
        int32_t tier;
        float offset;  // x = P - offset
        float angle;
        int32_t kind;
        float rotZ, y;
    };
    const Case cases[] = {
        {"tier 0 at P-165: flat", 0, 165, 0, kCoinOnTable, 0, 119},
        {"tier 0 at P-166: tilted", 0, 166, 0, kCoinOnTable, -178, 125},
        {"tier 1 at P-164: flat", 1, 164, 0, kCoinOnTable, 0, 119},
        {"tier 1 at P-165: tilted", 1, 165, 0, kCoinOnTable, -176, 123},
        {"tier 2 at P-163: flat", 2, 163, 0, kCoinOnTable, 0, 119},
        {"tier 2 at P-164: tilted", 2, 164, 0, kCoinOnTable, -174, 121},
        {"P-190 at angle 100 falls", 0, 190, 100, kCoinDropping, -180, 125},
        {"P-190 at angle 300 stays", 0, 190, 300, kCoinOnTable, -202, 125},
        {"P-190 at angle 240 stays", 0, 190, 240, kCoinOnTable, -202, 125},
        {"P-190 at angle 340 stays", 0, 190, 340, kCoinOnTable, -202, 125},
        {"P-190 at angle 341 falls", 0, 190, 341, kCoinDropping, -180, 125},
        {"P-198 at angle 240 falls", 0, 198, 240, kCoinDropping, -180, 125},
        {"P-188 at angle 0 falls", 1, 188, 0, kCoinDropping, -180, 123},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Fixture f;
        f.state().pusherX = 20.0f;
        // Equal present and previous places mean that the pusher carries the coin nowhere, so x
        // stays at the offset under test.
        f.state().pusherPrevX = 20.0f;
        f.state().pusherAngle = c.angle;
        f.Put(5, kCoinOnTable, c.tier, 20.0f - c.offset, 119.0f, -200.0f);
        f.Constrain(5, kAreaTable);
        CHECK(f.state().coinKind[5] == c.kind);
        CHECK(f.state().coinRotZ[5] == c.rotZ);
        CHECK(f.state().coinY[5] == c.y);
        // A dropping coin gets tier -2, which matches none of the tiers 0 to 5 that are pushed.
        CHECK(f.state().coinTier[5] == (c.kind == kCoinDropping ? -2 : c.tier));
    }
}

// The carry comes before the walls: -14 moves by 3.5 to -10.5 and is then set back to -12. In the
// other order it would pass the wall check and end at -10.5. z is held between -260 and -122.
TEST_CASE("table walls hold coins on the table, which travel with the pusher") {
    struct Case {
        float x, z;
        float xAfter, zAfter;
    };
    // The pusher moved from 10 to 13.5 this frame.
    for (const Case& c : {Case{-100, -200, -96.5f, -200}, Case{-14, -121, -12, -122}, Case{-50, -270, -46.5f, -260},
                          Case{-15.5f, -122, -12, -122}}) {
        CAPTURE(c.x);
        CAPTURE(c.z);
        Fixture f;
        f.state().pusherPrevX = 10.0f;
        f.state().pusherX = 13.5f;
        f.Put(0, kCoinOnTable, 1, c.x, 118.0f, c.z);
        f.Constrain(0, kAreaTable);
        CHECK(f.state().coinX[0] == c.xAfter);
        CHECK(f.state().coinZ[0] == c.zAfter);
        CHECK(f.state().coinKind[0] == kCoinOnTable);
    }
}

// Between the front edge and -385 the tilt is x + 385 and the height 120 - 5 * tier: -420 on tier
// 4 gives -35 and 100. The corner stop moves x to -387 before the tilt is taken, hence -2 there
// and not -5.
TEST_CASE("field edges: the front edge, falling out, losses at the open sides, the corner wall, the pusher's face") {
    struct Case {
        const char* name;
        int32_t tier;
        float x, z;
        int32_t kind;
        float xAfter, zAfter, rotZ, y;
    };
    const Case cases[] = {
        {"-420 stays, tilted -35", 4, -420, -200, kCoinOnField, -420, -200, -35, 100},
        {"-420.5 falls out", 4, -420.5f, -200, kCoinFallingOut, -420.5f, -200, -180, 100},
        {"-385 tilts by 0", 3, -385, -200, kCoinOnField, -385, -200, 0, 105},
        {"-384 is flat", 5, -384, -200, kCoinOnField, -384, -200, 7, 85},
        {"lost at z -79 where x < -248", 3, -300, -79, kCoinFree, -300, -79, 7, 85},
        {"lost at z -280 where x < -248", 3, -300, -280, kCoinFree, -300, -280, 7, 85},
        {"held at -122 where x >= -248", 3, -248, -79, kCoinOnField, -248, -122, 7, 85},
        {"held at -260 where x >= -248", 5, -230, -279, kCoinOnField, -230, -260, 7, 85},
        {"corner stop at -387", 4, -390, -124.5f, kCoinOnField, -387, -124.5f, -2, 100},
        {"no corner at z -125", 4, -390, -125, kCoinOnField, -390, -125, -5, 100},
        {"the pusher's face at P-200", 3, -150, -200, kCoinOnField, -190, -200, 7, 85},
        // Lost first, yet the later steps still run: over the front it falls out and is won later.
        {"lost over the front falls out", 5, -425, -285, kCoinFallingOut, -425, -285, -180, 95},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Fixture f;
        f.state().pusherX = 10.0f;
        // The pusher moved 4 this frame, yet field coins keep their x unless the face at 10 - 200
        // = -190 reaches them; they are not carried as table coins are.
        f.state().pusherPrevX = 6.0f;
        f.Put(3, kCoinOnField, c.tier, c.x, 85.0f, c.z);
        // 7 is a value no tilt rule here produces, so finding it afterwards shows that the tilt
        // was left alone, while the case at -385 shows it being set to 0.
        f.state().coinRotZ[3] = 7.0f;
        f.Constrain(3, kAreaField);
        CHECK(f.state().coinKind[3] == c.kind);
        CHECK(f.state().coinX[3] == c.xAfter);
        CHECK(f.state().coinZ[3] == c.zAfter);
        CHECK(f.state().coinRotZ[3] == c.rotZ);
        CHECK(f.state().coinY[3] == c.y);
    }
}

TEST_CASE("a field coin pushed over the front falls out, is won with se01 and counts a coin") {
    Fixture f;
    f.state().coinStock = 50;
    f.state().lotteryCountdown = 7;
    // One unit short of the edge, so a single push of 2 takes it to -421, past -420.
    f.Put(0, kCoinOnField, 3, -419.0f, 87.0f, -200.0f);
    f.Put(1, kCoinOnField, 3, -401.0f, 87.0f, -200.0f);  // 18 behind it: pushes it 2 a frame toward the front
    int frames = 0;
    // The limit of 40 ends the loop if the coin is not won; the checks below then fail instead of
    // the test hanging.
    while (f.state().coinStock == 50 && frames < 40) {
        f.Frame();
        ++frames;
    }
    CHECK(f.state().coinStock == 51);
    CHECK(f.Played(0) == 1);
    CHECK(f.state().lotteryCountdown == 6);
    CHECK(f.state().coinKind[0] == kCoinFree);
    // Pushed past -420 in the first frame, falling out from the second at 20 a frame from 105:
    // below -20 in the eighth.
    CHECK(frames == 8);
}

TEST_CASE("a coin dropping off the table lands on the field on its tier and is shoved by the pusher's face") {
    Fixture f;
    // Thirteen steps of 3 bring 125 to 86, the first height below 87; x -190 is in front of
    // neither edge but within reach of the pusher's face.
    f.Put(0, kCoinDropping, -2, -190.0f, 125.0f, -200.0f);
    f.state().coinRotZ[0] = -180.0f;
    int frames = 0;
    while (f.state().coinKind[0] == kCoinDropping && frames < 40) {
        f.Frame();
        ++frames;
    }
    REQUIRE(f.state().coinKind[0] == kCoinOnField);
    const int32_t tier = f.state().coinTier[0];
    CHECK(tier >= 3);
    CHECK(tier <= 5);
    // The resting height depends on the tier drawn at landing, so the expected value is chosen
    // from it.
    CHECK(f.state().coinY[0] == (tier == 3 ? 87.0f : 85.0f));
    CHECK(f.state().coinRotZ[0] == 0.0f);
    CHECK(f.state().coinX[0] == -200.0f);  // the face at P - 200 with the pusher at 0
    // 125 down to 87 at 3 a frame, then the landing frame.
    CHECK(frames == 14);
}

TEST_CASE("event coins: onto the wheel, carried by it, released through the open door, thrown onto the table") {
    Fixture f;
    f.state().wheelAngle = 0.0f;
    f.Put(0, kCoinFallingToWheel, -1, 0.0f, 170.0f, 0.0f);
    f.Frame();  // 170 down to 161 within 10 steps: lands
    REQUIRE(f.state().coinKind[0] == kCoinOnWheel);
    CHECK(f.state().coinY[0] <= 162.0f);
    CHECK(f.state().coinY[0] >= 158.0f);

    // On the wheel: x = -cos(angle) r, z = sin(angle) r.
    f.state().coinWheelRadius[0] = 50.0f;
    // The coin's own angle adds to the wheel's: 30 + 30 = 60, so x is -50 cos 60 = -25 and z is 50
    // sin 60, or 25 times the root of 3.
    f.state().coinWheelAngle[0] = 30.0f;
    f.state().wheelAngle = 30.0f;
    f.Frame();
    CHECK(f.state().coinX[0] == doctest::Approx(-25.0).epsilon(kTolerance));
    CHECK(f.state().coinZ[0] == doctest::Approx(25.0 * std::sqrt(3.0)).epsilon(kTolerance));

    // Released at angle 315: x = z = -35.36, past the door, which is not yet open.
    f.state().coinKind[0] = kCoinReleased;
    // Radius 50 and the coin's angle of 30 stay from the step before, and 285 + 30 makes 315.
    f.state().wheelAngle = 285.0f;
    // Half a unit short of open: the coin is in the right place but must wait. At -25 the same
    // coin is let through.
    f.state().doorHeight = -24.5f;
    f.Frame();
    CHECK(f.state().coinKind[0] == kCoinReleased);
    f.state().doorHeight = -25.0f;
    f.state().throwLimitZ = -400.0f;  // no chance landing: it flies until z < -260
    f.Frame();
    REQUIRE(f.state().coinKind[0] == kCoinThrown);
    // 180 points toward smaller z, as for a flying coin; the throw may deviate by up to 5 degrees
    // either way.
    CHECK(f.state().coinRotY[0] >= 175.0f);
    CHECK(f.state().coinRotY[0] <= 185.0f);
    int frames = 0;
    while (f.state().coinKind[0] == kCoinThrown && frames < 40) {
        f.Frame();
        ++frames;
    }
    CHECK(f.state().coinKind[0] == kCoinOnTable);
    // On the landing frame z is still past the table's limit of -260; it has not yet been set back
    // to the wall.
    CHECK(f.state().coinZ[0] < -260.0f);
    CHECK(f.state().coinY[0] == static_cast<float>(121 - f.state().coinTier[0]));
}
