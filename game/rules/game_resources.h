// game_resources.h - the game's models, images and sound effects.
//
// Loaded in one call on the first frame, after the loading message shows. No
// load result stops the game: a file that cannot be loaded leaves -1 in its
// handles and the game runs without that piece.
#pragma once

struct GameSession;

// Models, read as "image\data_3d\<file>": from the folder, or from "image\data_3d.pack" when
// that archive exists.
inline constexpr const char* kModelFolder = "image\\data_3d\\";
// The coin file by the coin model option 0 to 3; any other option loads no coin model.
inline constexpr const char* kCoinModelFiles[4] = {"coin.mqo", "coin4.mqo", "coin2.mqo", "coin3.mqo"};

inline constexpr const char* kBannerImageFiles[3] = {"image\\image\\kaku1.png", "image\\image\\kaku2.png",
                                                     "image\\image\\kaku3.png"};
inline constexpr const char* kRouletteFrameFile = "image\\image\\loo1.png";
inline constexpr const char* kRouletteStripFile = "image\\image\\loo2.png";  // 4 bands of 1000x100
inline constexpr const char* kLampTilesFile = "image\\image\\miti.png";      // 4 tiles of 100x100
// Sound effects "image\SE\se01.wav" to "se13.wav", each with three buffers so up to three
// copies of one effect overlap.
inline constexpr const char* kSoundEffectFolder = "image\\SE\\";
inline constexpr int kSoundEffectBuffers = 3;

void LoadGameResources(GameSession& session);
