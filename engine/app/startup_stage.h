// startup_stage.h - the late stages of start-up, in their order (internal).
#pragma once

enum class StartupStage { kNone,
                          kMainWindow,
                          kInput,
                          kSound,
                          kGraphics };
