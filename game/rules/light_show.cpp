// light_show.cpp - the point lights of the jackpot and coin-drop events.
#include "game/rules/light_show.h"

#include "game/rules/game_session.h"

namespace {

// Point light 1 toggles once it has stood for more than `threshold` frames.
// The count and the flag run on across mode changes; a flag of any other
// value never toggles.
void Blink(GameSession& session, int32_t threshold) {
    GameStateBlock& state = session.state;
    const int light = session.pointLights[0];
    if (state.lightBlinkOn == 0 && state.lightBlinkFrames > threshold) {
        session.engine.EnableLightHandle(light, 1);
        state.lightBlinkOn = 1;
        state.lightBlinkFrames = 0;
    } else if (state.lightBlinkOn == 1 && state.lightBlinkFrames > threshold) {
        session.engine.EnableLightHandle(light, 0);
        state.lightBlinkOn = 0;
        state.lightBlinkFrames = 0;
    }
    state.lightBlinkFrames += 1;
    session.engine.MoveLightHandle(session.pointLights[1], static_cast<float>(state.lightBaseX - 500.0), 110.0f,
                                   static_cast<float>(state.lightBaseZ - 140.0));
    state.lightAngle1 = static_cast<float>(state.lightAngle1 + 5.0);
    state.lightAngle2 = static_cast<float>(state.lightAngle2 + 10.0);
    state.lightAngle3 = static_cast<float>(state.lightAngle3 + 10.0);
    if (state.lightAngle1 >= 360.0f) state.lightAngle1 = 0.0f;
    if (state.lightAngle2 >= 360.0f) state.lightAngle2 = 0.0f;
}

}  // namespace

void UpdateLights(GameSession& session) {
    GameServices& engine = session.engine;
    GameStateBlock& state = session.state;
    // Tested in order, so the start switches to the slow blink and blinks in the same frame.
    if (state.lightMode == kLightOff) {
        engine.EnableDefaultLight(1);
        for (int light : session.pointLights) engine.EnableLightHandle(light, 0);
    }
    if (state.lightMode == kLightStart) {
        engine.EnableDefaultLight(0);
        engine.EnableLightHandle(session.pointLights[0], 1);
        engine.EnableLightHandle(session.pointLights[1], 1);
        engine.EnableLightHandle(session.pointLights[2], 0);
        state.lightMode = kLightSlowBlink;
        engine.MoveLightHandle(session.pointLights[0], state.lightBaseX, 150.0f, 0.0f);
    }
    if (state.lightMode == kLightSlowBlink) Blink(session, 3);
    if (state.lightMode == kLightFastBlink) Blink(session, 0);
}
