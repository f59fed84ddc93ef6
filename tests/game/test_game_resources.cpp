// The game's resources against a fake engine: every model, copy, image and
// sound effect in the load order, the coin model chosen by the option (none
// for an unknown option, and the game still runs), and a missing effect that
// leaves only its own handle unset.
#include <doctest/doctest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/rules/game_loop.h"
#include "game/rules/game_resources.h"
#include "game/rules/game_session.h"
#include "game/rules/state_file.h"
#include "support/fake_game_engine.h"
#include "support/memory_state_files.h"

namespace {

struct Fixture {
    FakeGameEngine engine;
    MemoryStateFileSystem files;
    std::unique_ptr<GameSession> session = std::make_unique<GameSession>(engine, files);
};

// The loads and copies, as "load <file>" or "copy <file of the base>", in call order.
std::vector<std::string> Loads(const FakeGameEngine& engine) {
    std::vector<std::string> loads;
    for (const std::string& call : engine.calls) {
        for (const char* name : {"LoadModel(", "LoadGraphFile(", "LoadGraphTiles(", "LoadSoundFile("}) {
            if (call.rfind(name, 0) == 0) loads.push_back("load " + call.substr(call.find('(') + 1, call.find_first_of(",)=") - call.find('(') - 1));
        }
        if (call.rfind("DuplicateModel(", 0) == 0) {
            const int base = std::stoi(call.substr(15));
            const auto file = engine.modelFiles.find(base);
            loads.push_back("copy " + (file == engine.modelFiles.end() ? std::string("-1") : file->second));
        }
    }
    return loads;
}

std::string Model(const char* file) { return std::string("image\\data_3d\\") + file; }

// What the game loads, written out from the list of its resources.
std::vector<std::string> ExpectedLoads(const char* coinFile) {
    std::vector<std::string> want;
    auto load = [&](const std::string& file) { want.push_back("load " + file); };
    auto copies = [&](const std::string& file, int count) {
        for (int i = 0; i < count; ++i) want.push_back("copy " + file);
    };
    for (const char* file : {"dai.mqo", "pusher.mqo", "dor.mqo", "fiv.mqo"}) load(Model(file));
    if (coinFile) load(Model(coinFile));
    copies(coinFile ? Model(coinFile) : "-1", 1000);
    load(Model("hassya.mqo"));
    copies(Model("hassya.mqo"), 2);
    for (const char* file : {"suuzi.mqo", "suuzi2.mqo", "suuzi3.mqo"}) load(Model(file));
    for (const char* file : {"suuzi.mqo", "suuzi2.mqo", "suuzi3.mqo"}) copies(Model(file), 20);
    load(Model("kazu.mqo"));
    copies(Model("kazu.mqo"), 14);
    for (const char* file : {"kaku1.png", "kaku2.png", "kaku3.png", "loo1.png", "loo2.png", "miti.png"})
        load(std::string("image\\image\\") + file);
    for (int k = 1; k <= 13; ++k) load(std::string("image\\SE\\se") + (k < 10 ? "0" : "") + std::to_string(k) + ".wav");
    return want;
}

}  // namespace

TEST_CASE("the resources load in order: models, 1000 coin copies, launcher, segments, digits, images, effects") {
    struct Case {
        int option;
        const char* coinFile;
    };
    for (const Case c : {Case{0, "coin.mqo"}, Case{1, "coin4.mqo"}, Case{2, "coin2.mqo"}, Case{3, "coin3.mqo"},
                         Case{7, nullptr}, Case{-1, nullptr}}) {
        CAPTURE(c.option);
        Fixture f;
        f.session->state.coinModelOption = c.option;
        LoadGameResources(*f.session);
        CHECK(Loads(f.engine) == ExpectedLoads(c.coinFile));
        // Every coin slot has its own copy (distinct handles), or -1 without a coin model.
        for (int i = 0; i < kCoinSlots; ++i) {
            if (c.coinFile) {
                REQUIRE(f.session->coinModels[i] != -1);
                REQUIRE(f.engine.modelFiles[f.session->coinModels[i]] == Model(c.coinFile));
                if (i > 0) REQUIRE(f.session->coinModels[i] != f.session->coinModels[i - 1]);
            } else {
                REQUIRE(f.session->coinModels[i] == -1);
            }
        }
        // Sound effects with three buffers each.
        CHECK(f.engine.Count("LoadSoundFile(image\\SE\\se01.wav,3,-1)") == 1);
        CHECK(f.engine.Count("LoadSoundFile(image\\SE\\se13.wav,3,-1)") == 1);
    }
}

TEST_CASE("with coin model option 7 no coin is drawn, yet the game runs its frames and fires") {
    Fixture f;
    auto saved = std::make_unique<GameStateBlock>();
    saved->coinModelOption = 7;
    saved->coinStock = 5;
    MemoryStateFileSystem::Bytes bytes(kGameStateSize);
    std::memcpy(bytes.data(), saved.get(), kGameStateSize);
    f.files.files[kStateFileName] = bytes;
    REQUIRE(StartGame(*f.session) == GameStart::RunFrames);
    REQUIRE(RunGameFrame(*f.session));  // the loading frame
    // Z pressed in the third frame: the cool-down starts at 0 and a press needs 3.
    f.engine.keyScript = {{}, {}, {44}, {}};
    for (int frame = 0; frame < 4; ++frame) REQUIRE(RunGameFrame(*f.session));
    CHECK(f.session->state.coinKind[0] == 1);  // fired and flying
    CHECK(f.session->state.coinStock == 4);
    CHECK(f.engine.Count("DrawModel(-1)") == 2);  // the coin's draws in two frames, refused
    for (const FakeGameEngine::DrawnModel& drawn : f.engine.drawnModels) CHECK(drawn.file.find("coin") == std::string::npos);
    // The table and the rest still draw.
    CHECK(f.engine.drawnModels.size() > 0);
}

TEST_CASE("a missing se05.wav leaves only that effect unset") {
    Fixture f;
    f.engine.missingFiles.insert("image\\SE\\se05.wav");
    LoadGameResources(*f.session);
    for (int k = 0; k < 13; ++k) {
        CAPTURE(k);
        if (k == 4) {
            CHECK(f.session->soundEffects[k] == -1);
        } else {
            CHECK(f.session->soundEffects[k] != -1);
            for (int j = 0; j < k; ++j) CHECK(f.session->soundEffects[k] != f.session->soundEffects[j]);
        }
    }
}

TEST_CASE("a missing model leaves -1 in its handle and in every copy of it") {
    Fixture f;
    f.engine.missingFiles.insert(Model("kazu.mqo"));
    LoadGameResources(*f.session);
    for (int copy : f.session->counterDigitModels) CHECK(copy == -1);
    CHECK(f.session->tableModel != -1);
    CHECK(f.session->segmentOffModels[19] != -1);
}
