// graph_restore.h - what comes back after the device was lost: the textures of
// every graphic (empty at first), then their pixels from the files they were
// loaded from, or from the user's restore hook instead.
#pragma once

namespace pusher_engine {

struct BASEIMAGE;

// Every graphic's textures and every user shader object released / made
// again (storage shared by several graphics is made once).
int ReleaseAllGraphTextures();
int RecreateAllGraphTextures();
// The engine's own refill: each graphic with a file name reloads its part of
// that file; consecutive graphics of one file share one load.
void RestoreGraphs();
// The files RestoreGraphs will load, loaded ahead on a worker thread from now on (the
// device may be created meanwhile); RestoreGraphs takes them and ends the loads.
// EndRestoreFileLoads stops them and frees what was loaded when no RestoreGraphs follows.
void StartRestoreFileLoads();
void EndRestoreFileLoads();
// The user's hook (SetGraphRestoreHook), null when none is set.
void (*GetGraphRestoreHook())();
// The user's hook when one is set, else RestoreGraphs.
int CallGraphRestoreHook();
// What a restore that keeps the screen mode (a lost device) ends, to start again on its next
// use: the engine registers the input system's end here, graphics knowing no input. Null
// (the start value) ends nothing. EndForDeviceRestore calls it.
void SetEndOnDeviceRestore(int (*end)());
void EndForDeviceRestore();

// New pixels for the graphic from an image, remembering the file name (and
// where the graphic lies in the file's image, `point` less `basePoint`, and
// the reverse flag) for the next restore. -1 before graphics start or for a
// bad handle.
int ReloadGraphImage(BASEIMAGE* image, BASEIMAGE* alphaImage, const char* fileName, const int* point,
                     const int* basePoint, int reverse, int handle);

}  // namespace pusher_engine
