// graphics_services.cpp - the portable small services.
#include "engine/graphics/graphics_services.h"

#include <cstring>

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
