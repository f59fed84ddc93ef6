// model.h - 3D models: what a game calls (none yet).
#pragma once
