// texture_formats.h - the texture formats chosen when a device is created.
//
// Every graphic names its texture format by an index into a table of sixteen
// Direct3D formats. The table is filled once per device from candidate lists
// in a fixed order, each choice logged as one line; a device without any
// usable format for a vital row cannot be used. The device test itself is the
// caller's (CheckDeviceFormat and CheckDepthStencilMatch on Windows), so the
// choice is portable and tested with made-up devices.
#pragma once

#include <cstdint>

namespace pusher_engine {

enum TextureFormatIndex : int {
    kTexFormat16 = 0,           // 16-bit colour
    kTexFormat32 = 1,           // 32-bit colour
    kTexFormatAlpha16 = 2,      // 16-bit with alpha
    kTexFormatAlpha32 = 3,      // 32-bit with alpha
    kTexFormatAlphaTest16 = 4,  // 16-bit for alpha test
    kTexFormatAlphaTest32 = 5,  // 32-bit for alpha test
    kTexFormatDxt1 = 6,         // DXT1 to DXT5: 6 to 10
    kTexFormatDxt5 = 10,
    kTexFormatTarget16 = 11,       // 16-bit draw target
    kTexFormatTarget32 = 12,       // 32-bit draw target
    kTexFormatTargetAlpha32 = 13,  // 32-bit draw target with alpha
    kTexFormatScreen = 14,         // the draw-target format of the screen depth
    kTexFormatScreenAlphaTest = 15,
    kTextureFormatSlots = 16,
};

struct TextureFormatTable {
    uint32_t format[kTextureFormatSlots];  // D3DFORMAT, 0 = none
    uint32_t depthFormat;                  // D3DFMT_D16, D24X8 or D32
};

// What the device can do, asked by the choice.
class FormatSupport {
public:
    virtual ~FormatSupport() = default;
    virtual bool Texture(uint32_t format) = 0;       // as a texture on the screen format
    virtual bool RenderTarget(uint32_t format) = 0;  // as a render-target texture
    virtual bool Depth(uint32_t format) = 0;         // as a depth buffer beside the screen format
};

// The first depth format the device accepts, logged. 0, or -1 (logged) when none.
int ChooseDepthFormat(FormatSupport& device, TextureFormatTable* table);
// Entries 0 to 13 in order, each logged, then 14 and 15 for the screen depth.
// 0, or -1 after logging the reason when a vital row has no usable format.
int ChooseTextureFormats(FormatSupport& device, uint32_t screenFormat, int screenDepth, TextureFormatTable* table);

// "D3DFMT_X8R8G8B8", "D3DFMT_R5G6B5" or "D3DFMT_X1R5G5B5"; null for another format.
const char* ScreenFormatName(uint32_t format);

}  // namespace pusher_engine
