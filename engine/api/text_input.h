// text_input.h - text input and the input method editor: what a game calls (none yet).
#pragma once
