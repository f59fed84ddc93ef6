// device_resources.cpp - the registered owners of device objects, walked on release and restore.
#include "engine/graphics/device_resources.h"

#include "engine/core/log.h"

namespace pusher_engine {

namespace {

const DeviceResourceOwner* g_owners[kDeviceResourceOwnerCapacity];
int g_ownerCount;

int IndexOf(const DeviceResourceOwner* owner) {
    for (int i = 0; i < g_ownerCount; ++i)
        if (g_owners[i] == owner) return i;
    return -1;
}

}  // namespace

int AddDeviceResourceOwner(const DeviceResourceOwner* owner) {
    if (!owner || IndexOf(owner) >= 0 || g_ownerCount == kDeviceResourceOwnerCapacity) return -1;
    g_owners[g_ownerCount++] = owner;
    return 0;
}

void RemoveDeviceResourceOwner(const DeviceResourceOwner* owner) {
    int index = IndexOf(owner);
    if (index < 0) return;
    for (int i = index; i + 1 < g_ownerCount; ++i) g_owners[i] = g_owners[i + 1];
    g_owners[--g_ownerCount] = nullptr;
}

void ReleaseDeviceResources() {
    // An owner may remove itself while releasing: re-check the count each step.
    for (int i = g_ownerCount - 1; i >= 0; --i) {
        if (i >= g_ownerCount) continue;
        const DeviceResourceOwner* owner = g_owners[i];
        if (owner->release) owner->release();
    }
}

int RestoreDeviceResources() {
    int result = 0;
    for (int i = 0; i < g_ownerCount; ++i) {
        const DeviceResourceOwner* owner = g_owners[i];
        if (!owner->restore || owner->restore() == 0) continue;
        // One owner failing does not stop the others: each keeps what it can.
        LogPrintf("%s: restoring the device objects failed", owner->name ? owner->name : "?");
        result = -1;
    }
    return result;
}

}  // namespace pusher_engine
