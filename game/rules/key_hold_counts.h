// key_hold_counts.h - per key, the frames it has been held.
//
// Read once a frame: a count of 1 means the key went down this frame, so a
// step that acts once per press tests for 1.
#pragma once

struct GameSession;

void UpdateKeyHoldCounts(GameSession& session);
