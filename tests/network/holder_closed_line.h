// holder_closed_line.h - the log line of a link closed because it held the most memory when
// the rings of all links reached their cap.
#pragma once

#include <cstdint>
#include <string>

inline std::string HolderClosedLine(uint32_t cap, uint64_t held, int handle) {
    return "全ての接続の受信・送信データの合計が上限(" + std::to_string(cap) + " byte)を超えるので、最も多く(" +
           std::to_string(held) + " byte)を保持する接続(" + std::to_string(handle) + ")を閉じます";
}
