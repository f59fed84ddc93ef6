// model.h - 3D models for games: load a model file, copy it, place it, play its animations.
//
// Every call is made on the thread that called InitEngine, after it, and needs the
// Direct3D renderer: before InitEngine, or with the software renderer, LoadModel returns -1
// and every other call fails. Textures are looked up by the names the model file gives,
// relative to the model file's folder; one not found there is looked up by its bare file
// name in the current folder, and one found nowhere draws as a white texture (a
// line in Log.txt says which).
// Axes: x right, y up, z away from the viewer (left-handed, as the camera of graphics.h).
// SetModelRotation turns about x first, then y, then z (row vectors: Rx x Ry x Rz), then
// places the model at its position.
#pragma once

#include <cstddef>

int LoadModel(const char* path);                                   // Metasequoia, DirectX, PMD (with its VMD motions) or the engine's own format -> model handle, or -1
int DuplicateModel(int modelHandle);                               // another placed copy sharing the loaded data; handle or -1
int DeleteModel(int modelHandle);                                  // the loaded data goes with its last copy; 0 / -1
int SetModelPosition(int modelHandle, float x, float y, float z);  // 0 / -1
int SetModelRotation(int modelHandle, float x, float y, float z);  // Euler angles in radians; 0 / -1
int DrawModel(int modelHandle);                                    // draws every visible frame in view; 0 / -1
int DrawModelFrame(int modelHandle, int frameIndex);               // one frame; -1 also for no meshes or out of view

// Animations: the model file's animation sets, put on a model's slots (up to
// 8 at once). Times are in the set's own key-time units (frames for VMD
// motions). blendRate weighs a slot where several slots move one frame: each adds its rate
// times its pose's difference from the rest pose (0 to 1 in the usual blend; 0 moves
// nothing). A frame that one slot alone moves takes that slot's pose whole, whatever its
// non-zero rate.
int GetModelAnimationSetCount(int modelHandle);                                                // sets the file carried; -1
int GetModelAnimationSetName(int modelHandle, int setIndex, char* buffer, size_t bufferSize);  // null buffer: the size needed; else 0 (cut to fit); -1
int AttachModelAnimation(int modelHandle, int setIndex, float blendRate);                      // the slot number, at time 0; -1
int AttachModelAnimationByName(int modelHandle, const char* setName, float blendRate);         // the first set of that name; slot or -1
int DetachModelAnimation(int modelHandle, int slot);                                           // what it moved goes back to rest; 0 / -1
int SetModelAnimationTime(int modelHandle, int slot, float time);                              // 0 / -1
float GetModelAnimationTime(int modelHandle, int slot);                                        // -1.0f for a bad handle or slot
float GetModelAnimationTotalTime(int modelHandle, int slot);                                   // the time of its last key; -1.0f
