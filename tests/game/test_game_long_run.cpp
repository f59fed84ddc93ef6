// 20,000 frames of scripted play from a zero block with a fixed seed, through
// the program's own frames: coins fired and won, lotteries, a roulette, the
// events and the chords. No coin may leave the books, and the saved block must come out
// byte for byte the same natively and under Wine: the Windows run starts the
// native build of this test beside it and compares the two blocks.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/long_run_support.h"
#include "support/unix_command.h"
#include "support/whole_files.h"

namespace {

constexpr int kFrames = 20000;
constexpr uint32_t kSeed = 20261213;

// The run, played once per program.
const long_run::RunResult& TheRun() {
    static const long_run::RunResult run = long_run::PlayScriptedGame(kFrames, kSeed);
    return run;
}

}  // namespace

TEST_CASE("20,000 frames of scripted play keep every coin on the books and run the lottery, the roulette and both events") {
    const long_run::RunResult& run = TheRun();
    REQUIRE(run.started);
    REQUIRE(run.framesRun == kFrames);
    REQUIRE(run.block.size() == kGameStateSize);
    GameStateBlock end;
    std::memcpy(&end, run.block.data(), sizeof end);

    // The saved block, for the comparison across platforms.
    if (const char* out = std::getenv("PUSHER_LONG_RUN_OUT")) {
        REQUIRE(WriteFileBytes(out, run.block.data(), run.block.size()));
    }

    const long_run::Books& books = run.books;
    const long_run::Seen& seen = run.seen;
    MESSAGE("fired ", books.fired, ", dropped ", books.dropped, ", won ", books.won, ", lost ", books.lost,
            ", in play ", books.inPlay, " (at most ", seen.maxInPlay, "); lotteries ", seen.lotteriesStarted,
            ", roulettes ", seen.roulettes, ", coin-drop events ", seen.coinDropEvents, ", jackpots ", seen.jackpots,
            " with ", seen.jackpotRounds, " rounds");
    CHECK(books.vanished == 0);
    // The game itself never writes a value that a load would take for damage.
    CHECK_MESSAGE(seen.framesOutOfRange == 0, seen.firstOutOfRange);
    CHECK(books.overwritten == 0);
    CHECK(books.inPlay == books.fired + books.dropped - books.won - books.lost);
    // Every won coin sounded se01 and came into the stock; every fired one left it; each coins chord gave 100.
    CHECK(static_cast<int64_t>(run.plays[0]) == books.won);
    CHECK(end.coinStock == run.firstStock - books.fired + books.won + 100 * long_run::CoinsChordCount(kFrames));
    CHECK(run.firstStock == 800);

    // The script did what it claims: a busy table, lotteries (whose wins start coin-drop events and, on this
    // seed, the roulette), the coin-drop event from its chord, and a jackpot from each of the two jackpot
    // chords, each ending with the next one's charge.
    CHECK(books.fired > 2000);
    CHECK(books.won > 500);
    CHECK(seen.maxInPlay > 300);
    CHECK(seen.lotteriesStarted > 10);
    CHECK(seen.roulettes >= 1);
    CHECK(seen.coinDropEvents >= 2);
    CHECK(books.dropped >= 50 * seen.coinDropEvents);
    CHECK(seen.jackpots == 2);
    CHECK(seen.jackpotRounds >= seen.jackpots);
    CHECK(seen.jackpotEnds == seen.jackpots);
    // The miss chord held 12 frames leaves 12 (roulette misses may add more): the jackpot it started clears the
    // count only at exactly 10.
    CHECK(end.missCount >= 12);
}

#if defined(_WIN32)
namespace {

// The native build's copy of this test, as Wine sees the Linux file system.
std::string NativeTestProgram() {
    const char* source = std::getenv("PUSHER_SOURCE_DIR");
    return source ? std::string(source) + "/build/native/test_game_long_run" : std::string();
}

// Differences between two blocks, for the message: the first few differing offsets.
std::string FirstDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::string text;
    int shown = 0;
    for (size_t i = 0; i < a.size() && i < b.size() && shown < 8; ++i) {
        if (a[i] == b[i]) continue;
        char line[64];
        std::snprintf(line, sizeof line, " @%zu: %02x/%02x", i, a[i], b[i]);
        text += line;
        ++shown;
    }
    return text;
}

}  // namespace

TEST_CASE("under Wine the long run saves the very bytes the native build saves") {
    REQUIRE(RunningUnderWine());
    const std::string native = NativeTestProgram();
    REQUIRE_FALSE(native.empty());
    // The native build writes its block beside itself, where this side reads it through Wine's drive Z.
    const std::string unixOut = native + "_wine_compare.bin";
    std::string windowsOut = "Z:" + unixOut;
    for (char& c : windowsOut) c = c == '/' ? '\\' : c;
    std::remove(windowsOut.c_str());
    const int status = RunUnixCommand("PUSHER_LONG_RUN_OUT='" + unixOut + "' '" + native +
                                          "' --no-version -tc='*scripted play keep every coin*' > '" + unixOut +
                                          ".log' 2>&1",
                                      280000);
    INFO("native run: ", native, " status ", status, ", its output in ", unixOut, ".log");
    REQUIRE(status == 0);
    const std::vector<uint8_t> nativeBlock = ReadFileBytes(windowsOut);
    REQUIRE(nativeBlock.size() == kGameStateSize);

    const long_run::RunResult& run = TheRun();
    REQUIRE(run.block.size() == kGameStateSize);
    CHECK_MESSAGE(run.block == nativeBlock, "first differences (Wine/native):", FirstDifferences(run.block, nativeBlock));
}
#endif
