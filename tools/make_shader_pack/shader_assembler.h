// shader_assembler.h - a small assembler for the vs_2_0 / ps_2_0 instruction
// subset the engine's shader programs use. One line of assembly text becomes
// the byte-code tokens of the platform's shader token format, so the programs
// are written and kept as assembly and the pack needs no platform tool to build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ShaderAssembler {
public:
    // "vs_2_0" or "ps_2_0"; false (with error()) for anything else.
    bool Begin(const std::string& version);
    // One instruction or declaration; false (with error()) for a line it does not know.
    bool Line(const std::string& line);
    // The closing token; the program's tokens and its text.
    const std::vector<uint32_t>& End();
    const std::string& text() const { return text_; }
    const std::string& error() const { return error_; }

private:
    bool Fail(const std::string& why);
    bool Operand(const std::string& text, bool destination, std::vector<uint32_t>* tokens);
    bool pixel_ = false;
    std::vector<uint32_t> tokens_;
    std::string text_;
    std::string error_;
};
