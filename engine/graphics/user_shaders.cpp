// user_shaders.cpp - the user shader handle table.
#include "engine/graphics/user_shaders.h"
#include "engine/graphics/renderer.h"

#include <cstring>

#include "engine/core/tracked_heap.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/handle_slots.h"
#include "engine/graphics/screen_mode.h"

namespace pusher_engine {

namespace {

// The record's object on the current device; -1 without one.
int CreateUserShaderObject(UserShaderRecord* r) {
    DeviceCalls* device = GetDeviceCalls();
    // A record that already holds an object is refused too, so the pointer is never overwritten
    // while its object is still unreleased.
    if (!device || r->object) return -1;
    // The object is kept as an untyped pointer; the vertex flag is what tells the release code
    // which type to cast it back to.
    r->object = r->vertex ? static_cast<void*>(device->CreateVertexShader(r->byteCode))
                          : static_cast<void*>(device->CreatePixelShader(r->byteCode));
    return r->object ? 0 : -1;
}

// Objects live no longer than their device: it is still there when they go.
void ReleaseUserShaderObject(UserShaderRecord* r) {
    if (!r->object) return;
    // Without a device only the pointer is dropped.
    if (DeviceCalls* device = GetDeviceCalls()) {
        if (r->vertex)
            device->ReleaseVertexShader(static_cast<IDirect3DVertexShader9*>(r->object));
        else
            device->ReleasePixelShader(static_cast<IDirect3DPixelShader9*>(r->object));
    }
    r->object = nullptr;
}

}  // namespace

// Copies the byte code, files the record in a free slot and returns its handle. Null or empty
// code, a full table or failed memory gives -1 with nothing left allocated.
int AddUserShaderHandle(int vertex, const void* byteCode, uint32_t size) {
    if (!byteCode || size == 0) return -1;
    UserShaderTable& t = g_renderer.userShaders;
    int slot = FreeHandleSlot(t.slots, kUserShaderSlots, t.highWater);
    if (slot < 0) return -1;
    auto* r = static_cast<UserShaderRecord*>(TrackedCalloc(sizeof(UserShaderRecord), __FILE__, __LINE__));
    if (!r) return -1;
    r->byteCode = TrackedAlloc(size, __FILE__, __LINE__);
    if (!r->byteCode) {
        TrackedFree(r);
        return -1;
    }
    // The record needs its own copy because the object is built from it again for a later device,
    // long after the caller's buffer may be gone.
    std::memcpy(r->byteCode, byteCode, size);
    r->byteCodeSize = size;
    r->vertex = vertex ? 1 : 0;
    PlaceHandleRecord(t, r, slot, kUserShaderKind);
    // The result is not checked: the handle is valid even without an object, and
    // RecreateAllUserShaderObjects tries again.
    CreateUserShaderObject(r);
    return r->handle;
}

UserShaderRecord* GetUserShaderData(int handle) {
    return LookUpHandle(g_renderer.userShaders.slots, kUserShaderSlots, kUserShaderKind, handle);
}

int DeleteGraphicsObject(int handle) {
    UserShaderRecord* r = GetUserShaderData(handle);
    if (!r) return -1;
    UserShaderTable& t = g_renderer.userShaders;
    // The low 16 bits of a handle are its slot, so a handle ending in 0x0003 sits in slot 3.
    int slot = handle & 0xFFFF;
    // Must come before the frees, as it reads the object and the vertex flag from the record.
    ReleaseUserShaderObject(r);
    TrackedFree(r->byteCode);
    TrackedFree(r);
    t.slots[slot] = nullptr;
    // Lowered first because LoweredHighWater takes the new count, and the slot must already be
    // empty.
    --t.liveCount;
    t.highWater = LoweredHighWater(t.slots, slot, t.highWater, t.liveCount);
    return 0;
}

int DeleteAllGraphicsObjects() {
    if (!g_renderer.screen.started) return 0;
    // Runs from the top down, since each deletion may lower highWater; the starting slot is read
    // once.
    for (int slot = g_renderer.userShaders.highWater - 1; slot >= 0; --slot)
        if (UserShaderRecord* r = g_renderer.userShaders.slots[slot]) DeleteGraphicsObject(r->handle);
    return 0;
}

// Frees device objects only. Records, byte code and handles stay, so RecreateAllUserShaderObjects
// can rebuild them.
void ReleaseAllUserShaderObjects() {
    for (int slot = 0; slot < g_renderer.userShaders.highWater; ++slot)
        if (UserShaderRecord* r = g_renderer.userShaders.slots[slot]) ReleaseUserShaderObject(r);
}

// One failure gives -1 but does not stop the remaining records. Records that still hold an object
// are skipped, as CreateUserShaderObject would report them as failures.
int RecreateAllUserShaderObjects() {
    int result = 0;
    for (int slot = 0; slot < g_renderer.userShaders.highWater; ++slot)
        if (UserShaderRecord* r = g_renderer.userShaders.slots[slot])
            if (!r->object && CreateUserShaderObject(r) != 0) result = -1;
    return result;
}

}  // namespace pusher_engine
