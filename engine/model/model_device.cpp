// model_device.cpp - the model system's device objects around a lost device:
// the device buffers of every model and base are dropped with the device, and
// after a new device the textures are made again from their kept file images
// and the buffers rebuilt.
#include "engine/model/model.h"

namespace {

int ReleaseBase(ModelBaseRecord* base, void*) { return ReleaseModelBaseGraphics(base->handle); }
int SetupBase(ModelBaseRecord* base, void*) { return SetupModelBaseGraphics(base->handle); }
int ReleaseModel(ModelHandleRecord*, int handle, void*) { return ReleaseModelGraphics(handle); }

}  // namespace

int ReleaseModelDeviceObjects() {
    if (!IsModelSystemStarted()) return 0;
    ForEachModel(ReleaseModel, nullptr);
    ForEachModelBase(ReleaseBase, nullptr);
    return 0;
}

int RestoreModelDeviceObjects() {
    if (!IsModelSystemStarted()) return 0;
    RestoreModelTextures();
    ForEachModelBase(SetupBase, nullptr);
    return 0;
}
