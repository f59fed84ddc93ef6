// text_input.h - text input and the input method editor: what a game calls.
#pragma once

int SetImeEnabled(int flag);                // 1 switches the input method editor on for the main window, 0 off; 0
int GetImeEnabledFlag();                    // 1 while it is switched on
int DeleteTextInputHandle(int handle);      // frees a text-input line; the last one switches the editor off; 0, -1
int GetInputChar(char* pair, int advance);  // next typed character into pair: 0 none, 1 or 2 bytes; advance 0 peeks
