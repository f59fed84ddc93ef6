// graph_handles.h - graphic handles, their records and the storage they share.
//
// A graphic is a handle of kind 0x08000000 naming a GraphicHandleRecord.
// Several graphics may share one GraphDrawInfo (textures cut into power-of-two
// tiles on the Direct3D path, one MEMIMG on the software path), each showing a
// rectangle of it. Every lookup goes through GetGraphData, which checks the
// kind, the slot and the 11-bit check value.
//
// The table's high-water mark is one past the highest slot in use, so a new
// graphic can go there without searching; freeing the top graphic lowers it to
// one past the next occupied slot below.
#pragma once

#include <cstdint>

#include "engine/graphics/graph_frame_source.h"
#include "engine/graphics/graphics.h"
#include "engine/image/memory_image.h"

struct IDirect3DTexture9;
struct IDirect3DSurface9;

namespace pusher_engine {

inline constexpr int kGraphHandleSlots = 32768;
inline constexpr int32_t kGraphHandleKind = 0x08000000;

// Bytes of the creation parameters.
enum GraphParam : int {
    kGraphParamTextures = 0,    // backed by textures (the Direct3D path)
    kGraphParamAlpha = 1,       // has an alpha channel
    kGraphParamDrawTarget = 2,  // render-target textures: can be drawn into
    kGraphParamSoftware = 3,    // backed by a memory image
    kGraphParamDefaultPool = 4,
    kGraphParamDxt = 5,  // 0 none, 1 to 5 = DXT1 to DXT5
    kGraphParamMipLevels = 6,
    kGraphParamAlphaTest = 7,
    kGraphParamBitDepth = 8,    // 16 or 32
    kGraphParamBlendImage = 9,  // a one-channel blend image
    kGraphParamPalette = 10,
    kGraphParamCount = 12,
};

struct GraphTextureTile {
    IDirect3DTexture9* texture;
    IDirect3DSurface9* surface;           // level 0 of the texture
    IDirect3DTexture9* transferTexture;   // for uploads into render-target tiles
    int32_t x, y;                         // of the tile in the storage
    int32_t usedWidth, usedHeight;        // the part of the tile that holds pixels
    int32_t textureWidth, textureHeight;  // powers of two
    int32_t zeroPending;                  // made for a refill: zero-filled at its first lock, or at the end
};

struct GraphDrawInfo {
    int32_t refCount;     // graphics over this storage
    int32_t formatIndex;  // into the texture-format table, or the memory-image kind code
    uint8_t params[kGraphParamCount];
    uint32_t transColor;    // 0x00RRGGBB in force at creation
    int32_t width, height;  // of the whole storage
    int32_t mipCount;       // Direct3D path
    MEMIMG memImg;          // software path
    int32_t tileCount;
    GraphTextureTile* tiles;  // tileCount tiles, in the same block
};

// The part of one tile a graphic shows.
struct GraphTilePart {
    int32_t x, y;          // where the part starts on the graphic
    int32_t tileX, tileY;  // where it starts inside the tile
    int32_t width, height;
    float corners[4][4];  // x, y, u, v: left-top, right-top, left-bottom, right-bottom
    GraphTextureTile* tile;
};

struct GraphFileNameRecord {
    uint32_t refCount;
    char name[1];  // zero-terminated, allocated to its length
};

struct GraphicHandleRecord {
    uint32_t check;
    int32_t handle;
    int32_t* lostFlag;  // set to 1 when the graphic is freed (the owner's)
    GraphDrawInfo* drawInfo;
    GraphFrameSource frameSource;   // what brings its pixels in (a movie), or none
    GraphFileNameRecord* fileName;  // to reload after a lost device, or null
    int32_t fileX, fileY;           // of this graphic in that file's image
    uint32_t reverse;               // the file was loaded mirrored
    int32_t x, y;                   // of this graphic in the storage
    int32_t width, height;
    void* imageCopy;
    int32_t imageCopySize;
    void* alphaCopy;
    int32_t alphaCopySize;
    int32_t partCount;  // Direct3D path
    GraphTilePart* parts;
    MEMIMG view;  // software path: the graphic's rectangle of the storage
};

struct GraphHandleTable {
    GraphicHandleRecord* slots[kGraphHandleSlots];
    int32_t liveCount;
    int32_t highWater;  // one past the highest slot in use
    int32_t nextCheck;  // 0 to 2047, wraps
};

// What freeing needs from outside the portable code.
struct GraphHandleHooks {
    void (*fatal)(const char* message);            // a full table or heap: must not return (ends the process)
    void (*releaseTextures)(GraphDrawInfo* info);  // the device resources of a storage
};
void SetGraphHandleHooks(const GraphHandleHooks& hooks);
// The storage's device resources released through the hook (a lost device).
void ReleaseGraphStorageTextures(GraphDrawInfo* info);
// Ends the process through the fatal hook (the message is logged first).
[[noreturn]] void GraphicsFatal(const char* message);

void ResetGraphHandleCounts();                  // live and high-water counts to 0 (graphics start)
int AddGraphHandle();                           // a new empty record; ends the process when the table is full
GraphicHandleRecord* GetGraphData(int handle);  // null for anything but a live graphic

// A storage shared by `refCount` = 1 graphic, with room for `tileCount` tiles.
GraphDrawInfo* AllocGraphDrawInfo(int tileCount);
// The record's tile parts (or memory-image view) for its rectangle. 0 / -1.
int CreateGraphDrawInfo(int handle);
int SetGraphFileName(int handle, const char* name, int sourceHandle);  // 0 / -1
// IsValidGraphHandle, SetGraphLostFlag, FreeGraph, FreeAllGraphs and
// DeriveGraph: graphics.h. DeriveGraph refuses a size of 0 or less.

}  // namespace pusher_engine
