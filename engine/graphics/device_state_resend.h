// device_state_resend.h - the whole cached device state sent again, for a
// device that was created anew after the old one was lost.
#pragma once

namespace pusher_engine {

// Keeps the state cache as the old device had it; a new device's creation
// forgets it.
void KeepDeviceStateForNewDevice();
// Puts the kept cache back (without the old device's objects: textures,
// shaders, declaration, render target), so that the re-send knows what to send.
void ReinstateKeptDeviceState();
// With the force flag raised: every known render, sampler and stage state,
// the transforms, the material, the lights, the draw area's viewport, the
// scissor rectangle and the blend state; the flag is cleared after. -1
// without a device.
int ResendDeviceDrawState();

}  // namespace pusher_engine
