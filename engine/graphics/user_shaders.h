// user_shaders.h - the user's shader handles (kind 0x78000000): each keeps its
// byte code so that a re-created device gets the shader object again.
#pragma once

#include <cstdint>

namespace pusher_engine {

inline constexpr int kUserShaderSlots = 4096;
inline constexpr int32_t kUserShaderKind = 0x78000000;

struct UserShaderRecord {
    uint32_t check;
    int32_t handle;
    int32_t vertex;  // 1 vertex shader, 0 pixel shader
    void* byteCode;  // tracked heap copy
    uint32_t byteCodeSize;
    void* object;  // IDirect3DVertexShader9 / IDirect3DPixelShader9, or null
};

struct UserShaderTable {
    UserShaderRecord* slots[kUserShaderSlots];
    int32_t liveCount;
    int32_t highWater;
    int32_t nextCheck;
};

// A handle over a copy of the byte code, its object created on the device
// when there is one; -1 when the code is empty or memory runs out.
int AddUserShaderHandle(int vertex, const void* byteCode, uint32_t size);
UserShaderRecord* GetUserShaderData(int handle);
int DeleteGraphicsObject(int handle);  // releases the object, frees the record
int DeleteAllGraphicsObjects();        // every handle (graphics started)
void ReleaseAllUserShaderObjects();    // objects only (a lost device)
int RecreateAllUserShaderObjects();    // from the kept byte code; -1 when one failed

}  // namespace pusher_engine
