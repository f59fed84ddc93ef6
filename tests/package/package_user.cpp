// A program built against the installed engine alone (engine/game_engine.h and nothing
// else of the engine): it starts the engine, sets a view matrix through the public type,
// reads a member of an archive shipped in place of its folder, exchanges blocks over a
// loopback link it opens to itself, plays a movie graphic it writes to its end, and reads
// what a person types into a text-input line. tools/package_test.sh runs it under Wine,
// packs the archive beforehand and presses the keys once the program says "typing".
// Each step prints one line to standard output; the exit code is 0 only when all held.
//   package_user ARCHIVED_FILE
// It also defines everyday names of its own that engine internals carry too (helpers, types,
// key constants and a window procedure): they compile, link and are the ones its calls reach,
// and the engine's window procedure still runs its window.
//   package_user --text
// draws Japanese text from a literal of this file (the package makes it Shift-JIS, as the
// engine reads it) with the software renderer, reads the window back and compares it with
// the same text from explicit Shift-JIS bytes.
#include <engine/game_engine.h>
#include <windows.h>

#include <chrono>  // its literals hold a character Shift-JIS lacks: the package's charset flags must take it
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The test fixtures' AVI writer: a header of the tests, no part of the engine.
#include "support/avi_fixtures.h"

// ---- the program's own names (global, external): the engine keeps its internals in its
// namespace and its public types and constants in pusher_engine, so none of these clashes
// at compile or link time, and the engine's calls never reach them.
struct Vec3 {
    double x, y, z;  // not the engine's three floats
};
struct Matrix4x4 {
    double m[4][4];
};
enum BlendMode { kBlendModeAlpha = 7 };
const int kKeyEscape = 27;  // the program's own key code (the engine's is pusher_engine::kKeyEscape)

int g_ownCalls = 0;            // calls that reached the program's helpers below
int g_ownWindowProcCalls = 0;  // messages that reached the program's window procedure
uint32_t g_seed = 0;

void SeedRandom(uint32_t seed) {
    g_seed = seed;
    ++g_ownCalls;
}
int AbsInt(int value) {
    ++g_ownCalls;
    return value < 0 ? 1000 - value : 1000 + value;  // a mark the engine's would not add
}
float SqrtF(float value) {
    ++g_ownCalls;
    return std::sqrt(value) + 1000.0f;
}
void MemCopy(void* dst, const void* src, size_t n) {
    ++g_ownCalls;
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) d[n - 1 - i] = s[i];  // reversed: the program's own copy
}
int StrCopy(char* dst, size_t dstSize, const char* src) {
    ++g_ownCalls;
    std::snprintf(dst, dstSize, "own:%s", src);
    return 7;
}
int Vec3Add(Vec3* out, const Vec3* a, const Vec3* b) {
    ++g_ownCalls;
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
    return 7;
}
float Vec3Dot(const Vec3* a, const Vec3* b) {
    ++g_ownCalls;
    return float(a->x * b->x + a->y * b->y + a->z * b->z) + 1000.0f;
}
int MakeIdentityMatrix(Matrix4x4* out) {
    ++g_ownCalls;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 2.0 : 0.0;  // twice the identity
    return 7;
}
int MultiplyMatrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
    ++g_ownCalls;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = a->m[r][c] + b->m[r][c];  // the program's own product
    return 7;
}
int LogAdd(const char* text) {
    ++g_ownCalls;
    return int(std::strlen(text));
}
HWND MainWindow() {
    ++g_ownCalls;
    return nullptr;
}
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    ++g_ownWindowProcCalls;
    return DefWindowProcA(window, message, wparam, lparam);
}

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
    const pusher_engine::FileHandle file = OpenFileToRead(path);
    if (!file) return false;
    std::vector<char> bytes(expected.size() + 16);
    const int32_t length = GetFileLength(file);
    const uint32_t got = ReadFromFile(file, bytes.data(), uint32_t(bytes.size()));
    const bool whole = length == int32_t(expected.size()) && got == expected.size() &&
                       std::memcmp(bytes.data(), expected.data(), got) == 0 && CheckFileEnd(file) == 1;
    // A line from the middle, reached by seeking back from the end.
    char middle[28];
    const bool sought = SeekFile(file, -28 * 50, pusher_engine::kSeekFromEnd) == 0 && TellFile(file) == 28 * 50 &&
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
            return server != -1 && GetNetworkLinkState(client) == pusher_engine::kNetworkLinkOpen;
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
    const bool closed = RunFramesUntil([&] { return GetNetworkLinkState(server) == pusher_engine::kNetworkLinkClosed; }, [] {});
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
    bool ended = PlayMovieGraph(graph, pusher_engine::kMoviePlayOnce) == 0 &&
                 RunFramesUntil([&] { return GetMovieGraphState(graph) == pusher_engine::kMovieEnded; }, [&] { DrawGraphAt(0, 0, graph, 0); });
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
    const bool done = RunFramesUntil([&] { return CheckTextInputLine(line) != pusher_engine::kTextInputEditing; },
                                     [&] { DrawTextInputLine(8, 8, line, GetDefaultFontHandle()); });
    char text[65] = {};
    GetTextInputLineString(line, text, sizeof text);
    const bool entered = done && CheckTextInputLine(line) == pusher_engine::kTextInputDone;
    DeleteTextInputHandle(line);
    Say("typed: %s\n", text);
    return entered;
}

// Each of the program's own helpers is the one its call reaches (their marks), the engine's
// and the program's constants and types stand side by side.
constexpr int kOwnHelperCalls = 11;
bool OwnNamesReached() {
    SeedRandom(5);
    Vec3 a{1, 2, 3}, b{4, 5, 6}, sum{};
    Matrix4x4 twice{}, product{};
    char text[16] = {};
    const unsigned char from[3] = {1, 2, 3};
    unsigned char to[3] = {};
    MemCopy(to, from, 3);
    const bool marks = g_seed == 5 && to[0] == 3 && to[2] == 1 && AbsInt(-3) == 1003 && SqrtF(16.0f) == 1004.0f &&
                       StrCopy(text, sizeof text, "a") == 7 && std::strcmp(text, "own:a") == 0 && Vec3Add(&sum, &a, &b) == 7 &&
                       sum.z == 9.0 && Vec3Dot(&a, &b) == 1032.0f && MakeIdentityMatrix(&twice) == 7 && twice.m[1][1] == 2.0 &&
                       MultiplyMatrix(&product, &twice, &twice) == 7 && product.m[2][2] == 4.0 && LogAdd("four") == 4 &&
                       MainWindow() == nullptr;
    const bool sideBySide = kKeyEscape == 27 && pusher_engine::kKeyEscape == 0x01 && kBlendModeAlpha == 7 &&
                            pusher_engine::kBlendModeAlpha == 1 && sizeof(Vec3) == 3 * sizeof(double) &&
                            sizeof(pusher_engine::Vec3) == 3 * sizeof(float);
    return marks && sideBySide && g_ownCalls == kOwnHelperCalls;
}

// A rectangle of the window's client area, 0x00RRGGBB row by row (empty when unreadable).
std::vector<uint32_t> ReadWindow(int x, int y, int width, int height) {
    std::vector<uint32_t> out;
    HWND window = reinterpret_cast<HWND>(GetEngineWindowHandle());
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, dc, x, y, SRCCOPY)) {
            GdiFlush();
            const auto* first = static_cast<const uint32_t*>(bits);
            out.assign(first, first + size_t(width) * size_t(height));
            for (uint32_t& v : out) v &= 0x00FFFFFF;
        }
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return out;
}

// Japanese text from this file's literal draws as the same text given in Shift-JIS bytes,
// and not as its UTF-8 bytes would (the literal as it compiles without the package's flags).
int DrawJapaneseText() {
    SetUseDirect3DFlag(0);  // the software renderer presents with GDI: the window reads back
    SetWindowTitle("package text");
    ChangeWindowMode(pusher_engine::kWindowModeWindowed);
    SetScreenMode(640, 480, 32, 60);
    if (InitEngine() != 0) return 1;
    const char literal[] = "日本語";
    const char shiftJis[] = "\x93\xfa\x96\x7b\x8c\xea";
    const char utf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
    constexpr int kRow = 40, kWidth = 96, kHeight = 32;
    const char* texts[3] = {literal, shiftJis, utf8};
    std::vector<uint32_t> shown[3];
    for (int frame = 0; frame < 3 && ProcessEngineMessages() == 0; ++frame) {
        ClearDrawTarget();
        for (int i = 0; i < 3; ++i) DrawTextWithFont(8, 8 + kRow * i, texts[i], PackColor(255, 255, 255), GetDefaultFontHandle(), 0, 0);
        PresentFrame();
    }
    for (int i = 0; i < 3; ++i) shown[i] = ReadWindow(8, 8 + kRow * i, kWidth, kHeight);
    int lit = 0;
    for (uint32_t v : shown[1]) lit += v != 0;
    const bool read = shown[0].size() == size_t(kWidth * kHeight) && lit >= 40;
    const bool same = read && shown[0] == shown[1];
    const bool notUtf8 = read && shown[2] != shown[1];
    std::printf("text: %d lit pixels, %s, %s\n", lit, same ? "the literal draws as Shift-JIS" : "the literal draws otherwise",
                notUtf8 ? "UTF-8 bytes differ" : "UTF-8 bytes draw alike");
    std::fflush(stdout);
    const int status = same && notUtf8 ? 0 : 9;
    return EndEngine() == 0 ? status : 8;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: package_user ARCHIVED_FILE | --text\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--text") == 0) return DrawJapaneseText();
    const bool ownNames = OwnNamesReached();
    Say("names: %s\n", ownNames ? "the program's own" : "reached elsewhere");
    SetWindowTitle(kTitle);
    ChangeWindowMode(pusher_engine::kWindowModeWindowed);
    if (InitEngine() != 0) return 1;
    // The camera 10 units behind the origin, looking along +z.
    pusher_engine::Matrix4x4 view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    view.m[3][2] = 10.0f;
    const bool viewSet = SetViewMatrix(&view) == 0;
    Say("view: %s\n", viewSet ? "set" : "refused");
    int status = !ownNames ? 10 : viewSet ? 0
                                          : 3;
    if (!ReadArchivedFile(argv[1])) status = 4;
    if (!ExchangeBlocks()) status = 5;
    if (!PlayMovieToEnd()) status = 6;
    if (!ReadTypedLine()) status = 7;
    const bool ended = EndEngine() == 0;
    // Only the program called its helpers, and its window procedure saw no message: the
    // engine's own ran the window to its close.
    const bool untouched = g_ownCalls == kOwnHelperCalls && g_ownWindowProcCalls == 0;
    Say("window: %s\n", !ended ? "did not end" : untouched ? "the engine's procedure, closed"
                                                           : "the program's procedure ran");
    if (!untouched) status = 11;
    return ended ? status : 8;
}
