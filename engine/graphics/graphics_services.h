// graphics_services.h - small graphics services beside drawing: reading the
// draw target back into a graphic, device buffers for model drawing, and
// helpers kept for the callers that take them by address.
#pragma once

#include <cstdint>

#include "engine/api/graphics.h"

namespace pusher_engine {

// The device table's buffers: the buffer (IDirect3DVertexBuffer9 /
// IDirect3DIndexBuffer9), or null without a device. Buffers live no longer
// than the device that made them (their owners release them with it).
void* CreateDeviceVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool);
void* CreateDeviceIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool);
// The whole buffer locked with the given D3DLOCK flags: its bytes, or null.
void* LockDeviceVertexBuffer(void* buffer, uint32_t flags);
void* LockDeviceIndexBuffer(void* buffer, uint32_t flags);
int UnlockDeviceVertexBuffer(void* buffer);  // 0 / -1
int UnlockDeviceIndexBuffer(void* buffer);
void ReleaseDeviceBuffer(void* buffer);  // either kind; null is ignored

inline constexpr int kDDCapsRecordSize = 380;
void* ClearDDCapsRecord(void* record);  // zero-fills 380 bytes; returns the record
int GraphReturnZeroStub();              // 0
float* MakeFloat4(float* out, float x, float y, float z, float w);

}  // namespace pusher_engine
