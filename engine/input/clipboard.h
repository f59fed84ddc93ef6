// clipboard.h - the clipboard's text (text input copies, cuts and pastes through it).
#pragma once

#include <cstddef>

#include "engine/api/input.h"  // ReadClipboardText, WriteClipboardText
namespace pusher_engine {

}  // namespace pusher_engine
