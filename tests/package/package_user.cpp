// A program built against the installed engine alone: it starts the engine, sets a view
// matrix through the public type, reads a file (an archive member when its folder is
// shipped as an archive), plays a movie graphic to its end, reads a line typed into a
// text-input line, and ends the engine. What it found goes to standard output.
//   package_user [FILE [MOVIE]]
#include <engine/game_engine.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kFrameCap = 3000;  // frames any step may take before the program gives up

bool ReadWholeFile(const char* path) {
    const FileHandle file = OpenFileToRead(path);
    if (!file) return false;
    std::vector<char> bytes(size_t(GetFileLength(file)) + 1, '\0');
    const uint32_t got = ReadFromFile(file, bytes.data(), uint32_t(bytes.size() - 1));
    CloseFileHandle(file);
    std::printf("file: %u bytes: %s\n", got, bytes.data());
    return true;
}

bool PlayMovieToEnd(const char* path) {
    const int graph = LoadGraphFile(path);
    if (graph == -1 || PlayMovieGraph(graph, kMoviePlayOnce) != 0) return false;
    int frames = 0;
    while (GetMovieGraphState(graph) != kMovieEnded && frames++ < kFrameCap && ProcessEngineMessages() == 0) {
        ClearDrawTarget();
        DrawGraphAt(0, 0, graph, 0);
        PresentFrame();
    }
    std::printf("movie: %s after %d frames\n", GetMovieGraphState(graph) == kMovieEnded ? "ended" : "running", frames);
    FreeGraph(graph);
    return true;
}

bool ReadTypedLine() {
    const int line = MakeTextInputLine(64, 0);
    if (line == -1 || SetActiveTextInputLine(line) != 0) return false;
    int frames = 0;
    while (CheckTextInputLine(line) == kTextInputEditing && frames++ < kFrameCap && ProcessEngineMessages() == 0) {
        ClearDrawTarget();
        DrawTextInputLine(8, 8, line, GetDefaultFontHandle());
        PresentFrame();
    }
    char text[65];
    GetTextInputLineString(line, text, sizeof text);
    std::printf("typed: %s\n", text);
    DeleteTextInputHandle(line);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ChangeWindowMode(kWindowModeWindowed);
    if (InitEngine() != 0) return 1;
    Matrix4x4 view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    view.m[3][2] = 10.0f;  // the eye 10 units behind the origin
    int status = SetViewMatrix(&view) == 0 ? 0 : 2;
    if (argc > 1 && !ReadWholeFile(argv[1])) status = 3;
    if (argc > 2 && !PlayMovieToEnd(argv[2])) status = 4;
    // TCP links: a loopback link exchanging blocks goes here.
    if (argc > 1 && !ReadTypedLine()) status = 5;
    ClearDrawTarget();
    PresentFrame();
    ProcessEngineMessages();
    return EndEngine() == 0 ? status : 6;
}
