// model.h - 3D models for games: load a model file, copy it, place it.
#pragma once

int LoadModel(const char* path);                                   // Metasequoia file (folder or archive) -> model handle, or -1
int DuplicateModel(int modelHandle);                               // another placed copy sharing the loaded data; handle or -1
int DeleteModel(int modelHandle);                                  // the loaded data goes with its last copy; 0 / -1
int SetModelPosition(int modelHandle, float x, float y, float z);  // 0 / -1
int SetModelRotation(int modelHandle, float x, float y, float z);  // Euler angles in radians; 0 / -1
int DrawModel(int modelHandle);                                    // draws every visible frame in view; 0 / -1
int DrawModelFrame(int modelHandle, int frameIndex);               // one frame; -1 also for no meshes or out of view
