// model_device.cpp - the model system's device objects around a lost device:
// the device buffers of every base and model are dropped with the device, and
// after a new device the textures are made again from their kept file images
// and the buffers rebuilt with the same packing.
#include "engine/model/model.h"

namespace pusher_engine {

namespace {

int ReleaseBase(ModelBaseRecord* base, void*) { return ReleaseModelBaseGraphics(base->handle); }
int SetupBase(ModelBaseRecord* base, void*) { return SetupModelBaseGraphics(base->handle); }
int ReleaseModel(ModelHandleRecord*, int handle, void*) { return ReleaseModelGraphics(handle); }

}  // namespace

int ReleaseAllModelGraphics() {
    if (!IsModelSystemStarted()) return 0;
    ForEachModelBase(ReleaseBase, nullptr);
    ForEachModel(ReleaseModel, nullptr);
    return 0;
}

int RestoreAllModelBases() {
    if (!IsModelSystemStarted()) return 0;
    ForEachModelBase(SetupBase, nullptr);
    return 0;
}

int ReleaseModelDeviceObjects() { return ReleaseAllModelGraphics(); }

int RestoreModelDeviceObjects() {
    if (!IsModelSystemStarted()) return 0;
    RestoreModelTextures();
    return RestoreAllModelBases();
}

}  // namespace pusher_engine
