// graphics_services.cpp - the portable small services.
#include "engine/graphics/graphics_services.h"

#include <cstring>

#include "engine/graphics/device_calls.h"

namespace pusher_engine {

// Thin forwards from buffer users to the device table, with three small helpers at the end. A
// buffer is created, locked, unlocked and released through whatever table GetDeviceCalls returns
// at that moment, and null is tested before each of these calls. Without a device the creators and
// locks give null and the unlocks -1.
void* CreateDeviceVertexBuffer(uint32_t size, uint32_t usage, uint32_t fvf, uint32_t pool) {
    DeviceCalls* device = GetDeviceCalls();
    return device ? device->CreateVertexBuffer(size, usage, fvf, pool) : nullptr;
}

void* CreateDeviceIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool) {
    DeviceCalls* device = GetDeviceCalls();
    return device ? device->CreateIndexBuffer(size, usage, format, pool) : nullptr;
}

void* LockDeviceVertexBuffer(void* buffer, uint32_t flags) {
    DeviceCalls* device = GetDeviceCalls();
    // A null buffer stops here too, so the result of a failed create may be passed straight on.
    return device && buffer ? device->LockVertexBuffer(buffer, flags) : nullptr;
}

void* LockDeviceIndexBuffer(void* buffer, uint32_t flags) {
    DeviceCalls* device = GetDeviceCalls();
    return device && buffer ? device->LockIndexBuffer(buffer, flags) : nullptr;
}

int UnlockDeviceVertexBuffer(void* buffer) {
    DeviceCalls* device = GetDeviceCalls();
    return device && buffer ? device->UnlockVertexBuffer(buffer) : -1;
}

int UnlockDeviceIndexBuffer(void* buffer) {
    DeviceCalls* device = GetDeviceCalls();
    return device && buffer ? device->UnlockIndexBuffer(buffer) : -1;
}

void ReleaseDeviceBuffer(void* buffer) {
    DeviceCalls* device = GetDeviceCalls();
    // Without a device nothing is released, so owners must release their buffers while the table
    // still exists.
    if (device && buffer) device->ReleaseBuffer(buffer);
}

void* ClearDDCapsRecord(void* record) {
    if (record) std::memset(record, 0, kDDCapsRecordSize);
    return record;
}

int GraphReturnZeroStub() { return 0; }

float* MakeFloat4(float* out, float x, float y, float z, float w) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
    return out;
}

}  // namespace pusher_engine
