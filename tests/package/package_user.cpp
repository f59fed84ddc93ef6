// A program built against the installed engine alone (engine/game_engine.h and nothing
// else of the engine): it starts the engine, sets a view matrix through the public type,
// reads a member of an archive shipped in place of its folder, exchanges blocks over a
// loopback link it opens to itself, plays a movie graphic it writes to its end, and reads
// what a person types into a text-input line. tools/package_test.sh runs it under Wine,
// packs the archive beforehand and presses the keys once the program says "typing".
// Each step prints one line to standard output; the exit code is 0 only when all held.
//   package_user ARCHIVED_FILE
#include <engine/game_engine.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The test fixtures' AVI writer: a header of the tests, no part of the engine.
#include "support/avi_fixtures.h"

namespace {

constexpr char kTitle[] = "package user";
constexpr uint32_t kWaitCapMs = 120000;  // the longest any step may wait for the engine's progress

void Say(const char* format, const std::string& text) {
    std::printf(format, text.c_str());
    std::fflush(stdout);
}

// Runs frames (the given drawing, then present) until done() holds; false when the window
// closed or the cap passed first.
template <typename Done, typename Draw>
bool RunFramesUntil(Done done, Draw draw) {
    const uint32_t start = GetMilliCount();
    while (!done()) {
        if (ProcessEngineMessages() != 0 || GetMilliCount() - start > kWaitCapMs) return false;
        ClearDrawTarget();
        draw();
        PresentFrame();
    }
    return true;
}

// What tools/package_test.sh packs: 100 numbered lines, compressible, so the member is
// stored LZ-compressed.
std::string PackedText() {
    std::string text;
    char line[64];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(line, sizeof line, "line %03d of the packed file\n", i);
        text += line;
    }
    return text;
}

bool ReadArchivedFile(const char* path) {
    const std::string expected = PackedText();
    const FileHandle file = OpenFileToRead(path);
    if (!file) return false;
    std::vector<char> bytes(expected.size() + 16);
    const int32_t length = GetFileLength(file);
    const uint32_t got = ReadFromFile(file, bytes.data(), uint32_t(bytes.size()));
    const bool whole = length == int32_t(expected.size()) && got == expected.size() &&
                       std::memcmp(bytes.data(), expected.data(), got) == 0 && CheckFileEnd(file) == 1;
    // A line from the middle, reached by seeking back from the end.
    char middle[28];
    const bool sought = SeekFile(file, -28 * 50, kSeekFromEnd) == 0 && TellFile(file) == 28 * 50 &&
                        ReadFromFile(file, middle, 28) == 28 && std::memcmp(middle, "line 050 of the packed file\n", 28) == 0;
    CloseFileHandle(file);
    Say("file: %s\n", whole && sought ? "read" : "wrong bytes");
    return whole && sought;
}

// Blocks both ways over a link from this program to its own listening port.
bool ExchangeBlocks() {
    if (StartNetwork() != 0) return false;
    const int port = ListenNetwork(0);
    const unsigned char loopback[4] = {127, 0, 0, 1};
    const int client = port > 0 ? ConnectNetwork(loopback, port) : -1;
    if (client == -1) return false;
    int server = -1;
    const bool open = RunFramesUntil(
        [&] {
            if (server == -1) server = TakeAcceptedNetworkLink();
            return server != -1 && GetNetworkLinkState(client) == kNetworkLinkOpen;
        },
        [] {});
    if (!open) return false;
    unsigned char peer[4] = {};
    int peerPort = 0;
    const bool peerRight = GetNetworkLinkPeer(client, peer, &peerPort) == 0 && std::memcmp(peer, loopback, 4) == 0 && peerPort == port;

    // A short block one way and a long one (many socket reads) the other.
    const std::string hello = "hello from the client";
    std::vector<unsigned char> big(300000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + i / 256);
    if (SendNetworkBlock(client, hello.data(), int(hello.size())) != 0 || SendNetworkBlock(server, big.data(), int(big.size())) != 0)
        return false;
    if (!RunFramesUntil([&] { return GetNetworkBlockSize(server) >= 0 && GetNetworkBlockSize(client) >= 0; }, [] {})) return false;
    std::string gotHello(size_t(GetNetworkBlockSize(server)), '\0');
    std::vector<unsigned char> gotBig(size_t(GetNetworkBlockSize(client)));
    const bool blocksRight = TakeNetworkBlock(server, gotHello.data(), int(gotHello.size())) == int(hello.size()) && gotHello == hello &&
                             TakeNetworkBlock(client, gotBig.data(), int(gotBig.size())) == int(big.size()) && gotBig == big &&
                             GetNetworkBlockSize(server) == -1;

    // The client closes; the server side sees it.
    CloseNetworkLink(client);
    const bool closed = RunFramesUntil([&] { return GetNetworkLinkState(server) == kNetworkLinkClosed; }, [] {});
    CloseNetworkLink(server);
    Say("link: %s\n", std::string(!peerRight ? "wrong peer" : !blocksRight ? "wrong blocks"
                                                          : !closed        ? "not closed"
                                                                           : "blocks exchanged"));
    return peerRight && blocksRight && closed;
}

// Ten frames at ten a second: one second long.
bool PlayMovieToEnd() {
    avi::Movie movie;
    movie.fps = 10;
    for (int i = 0; i < 10; ++i) movie.frames.push_back(avi::Halves(movie.width, movie.height, 0x10 * uint32_t(i), 0xFF0000));
    const std::vector<uint8_t> bytes = avi::Write(movie);
    FILE* out = std::fopen("movie.avi", "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) return false;

    const int graph = LoadGraphFile("movie.avi");
    if (graph == -1) return false;
    const int total = GetMovieGraphTotalTime(graph);
    bool ended = PlayMovieGraph(graph, kMoviePlayOnce) == 0 &&
                 RunFramesUntil([&] { return GetMovieGraphState(graph) == kMovieEnded; }, [&] { DrawGraphAt(0, 0, graph, 0); });
    FreeGraph(graph);
    std::printf("movie: %d ms, %s\n", total, ended ? "ended" : "did not end");
    std::fflush(stdout);
    return ended && total == 1000;
}

// The script presses the keys once it reads "typing"; Enter ends the line.
bool ReadTypedLine() {
    const int line = MakeTextInputLine(64, 0);
    if (line == -1 || SetActiveTextInputLine(line) != 0) return false;
    Say("%s\n", "typing");
    const bool done = RunFramesUntil([&] { return CheckTextInputLine(line) != kTextInputEditing; },
                                     [&] { DrawTextInputLine(8, 8, line, GetDefaultFontHandle()); });
    char text[65] = {};
    GetTextInputLineString(line, text, sizeof text);
    const bool entered = done && CheckTextInputLine(line) == kTextInputDone;
    DeleteTextInputHandle(line);
    Say("typed: %s\n", text);
    return entered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: package_user ARCHIVED_FILE\n");
        return 2;
    }
    SetWindowTitle(kTitle);
    ChangeWindowMode(kWindowModeWindowed);
    if (InitEngine() != 0) return 1;
    // The camera 10 units behind the origin, looking along +z.
    Matrix4x4 view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    view.m[3][2] = 10.0f;
    const bool viewSet = SetViewMatrix(&view) == 0;
    Say("view: %s\n", viewSet ? "set" : "refused");
    int status = viewSet ? 0 : 3;
    if (!ReadArchivedFile(argv[1])) status = 4;
    if (!ExchangeBlocks()) status = 5;
    if (!PlayMovieToEnd()) status = 6;
    if (!ReadTypedLine()) status = 7;
    return EndEngine() == 0 ? status : 8;
}
