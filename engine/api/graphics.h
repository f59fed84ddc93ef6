// graphics.h - graphics: what a game calls.
#pragma once

#include <cstdint>

// Camera, lights and fog (angles in radians; a positive vertical angle looks down).
int PlaceCameraByAngles(float x, float y, float z, float vertical, float horizontal, float twist);   // 0
int SetProjectionNearFar(float nearZ, float farZ);   // 0; -1 for an unusable pair
int SetProjectionFov(float fieldOfView);  // perspective with this field of view; 0
int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                  float attenuation2);   // light handle, enabled; -1
int AddDirectionalLight(float x, float y, float z);   // light handle, enabled; -1
int EnableLightHandle(int handle, int flag);   // 0; -1 for a bad handle
int MoveLightHandle(int handle, float x, float y, float z);   // 0; -1 for a bad handle
int DeleteLightHandle(int handle);        // 0; -1 for a bad handle
int EnableDefaultLight(int flag);        // 1 on, 0 off; 0; -1
int SetLightingSwitch(int flag);          // 0 switches lighting off for every 3D draw; 0
int SetFogEnable(int flag);               // 0
int SetFogMode(int mode);                 // 0 none, 1 exp, 2 exp2, 3 linear; 0
int SetFogColor(int red, int green, int blue);   // 0
int SetFogStartEnd(float start, float end);      // 0

// Screen, draw target and frame.
int SetScreenMode(int width, int height, int bitDepth, int refreshRate);   // before start: stored; after: 0, -1, or -2 (fell back to 640 x 480 x 16)
int SetDrawTarget(int screen);            // -2 back, -4 front (-3, -5 accepted), or a draw-target graphic; resets the camera
int SetDrawClipRect(int x1, int y1, int x2, int y2);   // the draw area, ordered and clamped to the target
int ClearDrawTarget();                    // fills the draw target with the background colour (and clears depth)
int PresentFrame();                       // shows the frame; -1 before start or when the device refused
uint32_t PackColor(int red, int green, int blue);   // a colour value in the screen's pixel format

// Graphic handles: loading (-1 when the file cannot be loaded) and 2D drawing.
int LoadGraphFile(const char* fileName, int flag = 0);
int LoadGraphTiles(const char* fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                   int* handles, int flag = 0);
int DrawGraphAt(int x, int y, int handle, int transparent);
int DrawGraphRotated(int x, int y, double rate, double angle, int handle, int transparent, int turn = 0);
