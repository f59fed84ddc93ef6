// graphics_testing.h - test hooks of graphics; only tests include this.
#pragma once

#include <cstdint>

// graphics_settings.cpp
// Test hook: the background colour of start-up (black unless set).
void SetBackgroundColorForTest(int red, int green, int blue);

// shader_pack.cpp
// Test hook: open this image instead of the carried shader image (null: the carried one).
// Frees a loaded pack.
void SetCarriedShaderImageForTesting(const unsigned char* image, uint32_t size);
// Test hook: the vertex and pixel shader version words the next device reports
// (0: what the device says), e.g. 0xFFFF0104 for a pixel shader 1.4 device.
void SetShaderCapsForTesting(uint32_t vertexVersion, uint32_t pixelVersion);

// win/d3d_device_calls.cpp
// Test hook: the draw calls handed to the Direct3D device so far in this process.
uint64_t GetDeviceDrawCallCountForTest();

// mesh_gather.cpp
// Test hook: 0 draws every mesh at once (one device draw each, the reference of
// the gathered picture), 1 gathers repeated rigid draws again (the default).
// Waiting draws are drawn first.
void SetMeshGatheringForTest(int on);
