// device_resources.h - the list of owners of device objects.
//
// Whatever keeps objects of the Direct3D device (graphics' own textures, font
// caches, model buffers and textures, the shader pack, the mask screen, movie
// surfaces) registers a release and a restore function at its start and
// removes them at its end. When the device goes, the owners release in the
// reverse order of registration (later owners may use earlier ones); when a
// new device is made, they restore in the order of registration. Graphics
// calls no owner by name, so owners may live in any layer above it.
#pragma once

namespace pusher_engine {

struct DeviceResourceOwner {
    const char* name;
    int (*release)();  // frees the owner's device objects; 0 or -1
    int (*restore)();  // makes them again after a new device; 0 or -1
};

inline constexpr int kDeviceResourceOwnerCapacity = 64;

int AddDeviceResourceOwner(const DeviceResourceOwner* owner);  // 0, or -1 if already listed / full / null
void RemoveDeviceResourceOwner(const DeviceResourceOwner* owner);
void ReleaseDeviceResources();  // walks the list in reverse order of registration
int RestoreDeviceResources();   // walks it in order of registration; -1 if any restore failed

}  // namespace pusher_engine
