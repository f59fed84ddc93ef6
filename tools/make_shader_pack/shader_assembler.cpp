// shader_assembler.cpp - assembly text to shader byte-code tokens (see the header).
#include "tools/make_shader_pack/shader_assembler.h"

#include <cstdlib>
#include <cstring>

namespace {

// Register kinds of the token format.
enum : uint32_t {
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kAddress = 3,
    // Same value as kAddress: register kind 3 is a0 in a vertex program and t0 onwards in a pixel
    // program, so Operand lets pixel_ decide which name is accepted.
    kTexture = 3,
    kRastOut = 4,
    kAttrOut = 5,
    kTexCrdOut = 6,
    kColorOut = 8,
    kSampler = 10,
};

// One arithmetic or texture instruction. Line compares the operand count with the text before it
// encodes anything; dcl and def have their own layouts and are handled apart from this table.
struct Opcode {
    const char* name;
    uint32_t code;
    int operands;  // destination first
};
constexpr Opcode kOpcodes[] = {
    {"mov", 1, 2},
    {"add", 2, 3},
    {"sub", 3, 3},
    {"mad", 4, 4},
    {"mul", 5, 3},
    {"rcp", 6, 2},
    {"rsq", 7, 2},
    {"dp3", 8, 3},
    {"dp4", 9, 3},
    {"min", 10, 3},
    {"max", 11, 3},
    {"slt", 12, 3},
    {"sge", 13, 3},
    {"exp", 14, 2},
    {"log", 15, 2},
    {"frc", 19, 2},
    {"pow", 32, 3},
    {"abs", 35, 2},
    {"nrm", 36, 2},
    {"mova", 46, 2},
    {"texld", 66, 3},
    {"cmp", 88, 4},
};

// A vertex input's meaning as dcl spells it, without the index digits that may follow the name.
struct Usage {
    const char* name;
    uint32_t code;
};
constexpr Usage kUsages[] = {
    {"position", 0},
    {"blendweight", 1},
    {"blendindices", 2},
    {"normal", 3},
    {"texcoord", 5},
    {"color", 10},
};

// Top bit of parameter tokens; instruction tokens leave it clear, so a reader can tell the two
// apart.
constexpr uint32_t kParam = 0x80000000u;
// Announces that an address register token follows this source token.
constexpr uint32_t kRelative = 1u << 13;
constexpr uint32_t kSaturate = 1u << 20;
constexpr uint32_t kNegate = 1u << 24;

// The kind is split: its low three bits go to bits 28-30, the rest to bit 11 upward. Sampler 0,
// kind 10 (binary 1010), gives 0x20000000 | 0x800 = 0x20000800. The number must stay below 2048 or
// it would run into bit 11; Operand checks that first.
uint32_t RegisterBits(uint32_t type, uint32_t number) { return ((type & 7) << 28) | ((type >> 3) << 11) | number; }

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Colour and position letters are interchangeable; -1 marks any other character, which callers
// turn into an error.
int Component(char c) {
    switch (c) {
        case 'x':
        case 'r':
            return 0;
        case 'y':
        case 'g':
            return 1;
        case 'z':
        case 'b':
            return 2;
        case 'w':
        case 'a':
            return 3;
        default:
            return -1;
    }
}

// Digits only, so an empty string, a sign or a trailing letter is refused and *out stays as it
// was. The register lookup depends on this to reject names such as "rx".
bool Number(const std::string& s, uint32_t* out) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
    return true;
}

}  // namespace

// Returns false so that callers can record the reason and leave in one statement.
bool ShaderAssembler::Fail(const std::string& why) {
    error_ = why;
    return false;
}

// Must succeed before the first Line: it drops the previous program and sets pixel_, which decides
// the registers, declarations and modifiers accepted afterwards.
bool ShaderAssembler::Begin(const std::string& version) {
    tokens_.clear();
    text_.clear();
    error_.clear();
    if (version == "vs_2_0")
        pixel_ = false;
    else if (version == "ps_2_0")
        pixel_ = true;
    else
        return Fail("unknown version " + version);
    tokens_.push_back(pixel_ ? 0xFFFF0200u : 0xFFFE0200u);
    text_ = version + "\n";
    return true;
}

// Call once per program, after the last Line, since each call appends another end token. The
// reference is to the assembler's own buffer, which the next Begin clears.
const std::vector<uint32_t>& ShaderAssembler::End() {
    tokens_.push_back(0x0000FFFFu);
    return tokens_;
}

// One operand: a register with its mask (destination) or its swizzle, sign and
// relative address (source). Appends its token(s).
bool ShaderAssembler::Operand(const std::string& raw, bool destination, std::vector<uint32_t>* tokens) {
    std::string s = Trim(raw);
    uint32_t modifier = 0;
    if (!destination && !s.empty() && s[0] == '-') {
        modifier = kNegate;
        s = Trim(s.substr(1));
    }
    std::string suffix;
    // Relative constant: c[a0.x+94].
    bool relative = false;
    int addressComponent = 0;
    std::string name;
    size_t bracket = s.find('[');
    if (bracket != std::string::npos) {
        size_t close = s.find(']');
        if (close == std::string::npos || destination) return Fail("bad relative operand " + raw);
        std::string inside = s.substr(bracket + 1, close - bracket - 1);
        size_t plus = inside.find('+');
        std::string address = Trim(inside.substr(0, plus));
        if (address.size() != 4 || address.compare(0, 3, "a0.") != 0 || Component(address[3]) < 0)
            return Fail("bad address register in " + raw);
        addressComponent = Component(address[3]);
        // The offset is glued to the register letter so the lookup below handles both forms:
        // c[a0.x+94] becomes "c94", and c[a0.x] becomes "c0".
        name = s.substr(0, bracket) + (plus == std::string::npos ? "0" : Trim(inside.substr(plus + 1)));
        relative = true;
        if (close + 1 < s.size()) {
            if (s[close + 1] != '.') return Fail("bad operand " + raw);
            suffix = s.substr(close + 2);
        }
    } else {
        size_t dot = s.find('.');
        name = s.substr(0, dot);
        if (dot != std::string::npos) suffix = s.substr(dot + 1);
    }

    uint32_t type = 0, number = 0;
    if (name == "oPos")
        type = kRastOut, number = 0;
    else if (name == "oFog")
        type = kRastOut, number = 1;
    else if (name == "a0" && !pixel_)
        type = kAddress, number = 0;
    else {
        struct Prefix {
            const char* text;
            uint32_t type;
            bool vertex, pixel;
        };
        // The order does not matter: everything after the prefix must be digits, so "oT1" cannot
        // match "t". The two flags keep, for example, t0 out of vertex programs and oD0 out of
        // pixel programs.
        static const Prefix prefixes[] = {
            {"oD", kAttrOut, true, false},
            {"oT", kTexCrdOut, true, false},
            {"oC", kColorOut, false, true},
            {"r", kTemp, true, true},
            {"v", kInput, true, true},
            {"c", kConst, true, true},
            {"t", kTexture, false, true},
            {"s", kSampler, false, true},
        };
        bool found = false;
        for (const Prefix& p : prefixes) {
            size_t n = std::strlen(p.text);
            if (name.compare(0, n, p.text) == 0 && Number(name.substr(n), &number) && (pixel_ ? p.pixel : p.vertex)) {
                type = p.type;
                found = true;
                break;
            }
        }
        if (!found) return Fail("unknown register " + raw);
    }
    // The number has eleven bits in the token, 0 to 10.
    if (number > 2047) return Fail("register number out of range in " + raw);

    uint32_t token = kParam | RegisterBits(type, number) | modifier;
    if (destination) {
        // One bit per component, x lowest: r0.xz gives 1 | 4 = 5. No suffix writes all four.
        uint32_t mask = 0;
        if (suffix.empty()) mask = 0xF;
        for (char c : suffix) {
            int comp = Component(c);
            if (comp < 0) return Fail("bad write mask in " + raw);
            mask |= 1u << comp;
        }
        token |= mask << 16;
    } else {
        // Two bits per component, x lowest. The default order encodes as 0xE4. A short suffix
        // repeats its last letter: .xy selects x, y, y, y and encodes as 0x54.
        int comps[4] = {0, 1, 2, 3};
        if (!suffix.empty()) {
            if (suffix.size() > 4) return Fail("bad swizzle in " + raw);
            for (size_t i = 0; i < 4; ++i) {
                int comp = Component(suffix[i < suffix.size() ? i : suffix.size() - 1]);
                if (comp < 0) return Fail("bad swizzle in " + raw);
                comps[i] = comp;
            }
        }
        uint32_t swizzle = uint32_t(comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6);
        token |= swizzle << 16;
        if (relative) token |= kRelative;
    }
    tokens->push_back(token);
    if (relative) {
        // Multiplying by 0x55 copies the two-bit component into all four swizzle fields: y (1)
        // gives 0x55, z (2) gives 0xAA.
        uint32_t replicate = uint32_t(addressComponent * 0x55);
        tokens->push_back(kParam | RegisterBits(kAddress, 0) | replicate << 16);
    }
    return true;
}

// Encodes one instruction. Parameters gather in a local list and reach tokens_ only at the end, so
// a line that fails adds no tokens. Blank lines succeed and leave no trace.
bool ShaderAssembler::Line(const std::string& rawLine) {
    std::string line = Trim(rawLine);
    if (line.empty()) return true;
    size_t space = line.find_first_of(" \t");
    std::string mnemonic = line.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space));
    std::vector<std::string> operands;
    size_t start = 0;
    int depth = 0;
    // Runs one step past the end so the last operand is closed like the others. Commas inside
    // brackets do not split.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] == '[') ++depth;
        if (i < rest.size() && rest[i] == ']') --depth;
        if (i == rest.size() || (rest[i] == ',' && depth == 0)) {
            if (i > start || !rest.empty()) operands.push_back(Trim(rest.substr(start, i - start)));
            start = i + 1;
        }
    }
    text_ += line + "\n";

    std::vector<uint32_t> params;
    uint32_t code = 0;
    if (mnemonic.compare(0, 3, "dcl") == 0) {
        if (operands.size() != 1) return Fail("dcl takes one register: " + line);
        code = 31;
        uint32_t usageToken = kParam;
        // Skips "dcl_", so a bare dcl has an empty kind, which only pixel programs accept.
        std::string kind = mnemonic.size() > 4 ? mnemonic.substr(4) : std::string();
        if (pixel_) {
            if (kind == "2d")
                usageToken |= 2u << 27;
            else if (!kind.empty())
                return Fail("unknown pixel declaration " + line);
        } else {
            bool found = false;
            for (const Usage& u : kUsages) {
                size_t n = std::strlen(u.name);
                uint32_t index = 0;
                if (kind.compare(0, n, u.name) == 0 && (kind.size() == n || Number(kind.substr(n), &index))) {
                    // The index goes in from bit 16: texcoord3 gives 0x80030005, and a name
                    // without digits has index 0.
                    usageToken |= u.code | index << 16;
                    found = true;
                    break;
                }
            }
            if (!found) return Fail("unknown vertex declaration " + line);
        }
        params.push_back(usageToken);
        if (!Operand(operands[0], true, &params)) return false;
    } else if (mnemonic == "def") {
        if (operands.size() != 5) return Fail("def takes a register and four numbers: " + line);
        code = 81;
        if (!Operand(operands[0], true, &params)) return false;
        // The four values are stored as raw float bits, without the parameter bit: 1.0 becomes
        // 0x3F800000.
        for (int i = 1; i < 5; ++i) {
            char* end = nullptr;
            float value = std::strtof(operands[size_t(i)].c_str(), &end);
            // The whole operand must be consumed, so "1.0f" is refused.
            if (!end || *end) return Fail("bad number in " + line);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            params.push_back(bits);
        }
    } else {
        bool saturate = false;
        std::string name = mnemonic;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "_sat") == 0) {
            saturate = true;
            name = name.substr(0, name.size() - 4);
        }
        const Opcode* op = nullptr;
        for (const Opcode& o : kOpcodes)
            if (name == o.name) op = &o;
        if (!op) return Fail("unknown instruction " + line);
        if (int(operands.size()) != op->operands) return Fail("wrong operand count: " + line);
        if (saturate && !pixel_) return Fail("no saturation in vertex programs: " + line);
        code = op->code;
        for (size_t i = 0; i < operands.size(); ++i)
            if (!Operand(operands[i], i == 0, &params)) return false;
        // params[0] is the destination token, because Operand appends exactly one token for a
        // destination.
        if (saturate) params[0] |= kSaturate;
    }
    // The length counts parameter tokens, not operands, as a relative source takes two. "mov r0,
    // c[a0.x+94]" becomes 0x03000001, 0x800F0000, 0xA0E4205E, 0xB0000000.
    tokens_.push_back(code | uint32_t(params.size()) << 24);
    tokens_.insert(tokens_.end(), params.begin(), params.end());
    return true;
}
