// graphics.h - graphics: what a game calls.
#pragma once

// Lights.
int AddPointLight(float x, float y, float z, float range, float attenuation0, float attenuation1,
                  float attenuation2);   // light handle; -1
int EnableDefaultLight(int flag);        // 1 on, 0 off; 0; -1
