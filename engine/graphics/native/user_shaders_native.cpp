// user_shaders_native.cpp - no device here: no shader objects.
#include "engine/graphics/user_shaders.h"

int CreateUserShaderObject(UserShaderRecord*) { return -1; }
void ReleaseUserShaderObject(UserShaderRecord*) {}
