// startup_stage.h - the late stages of start-up, in their order (internal).
#pragma once

namespace pusher_engine {

enum class StartupStage { kNone,
                          kMainWindow,
                          kInput,
                          kSound,
                          kGraphics };

}  // namespace pusher_engine
