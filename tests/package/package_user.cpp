// Starts the installed engine, shows one frame and ends it.
#include <engine/game_engine.h>

int main() {
    ChangeWindowMode(1);
    if (InitEngine() != 0) return 1;
    ClearDrawTarget();
    PresentFrame();
    ProcessEngineMessages();
    return EndEngine();
}
