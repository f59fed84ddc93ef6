set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(PUSHER_TRIPLET i686-w64-mingw32)
# Floating point on SSE2, as on x86_64: the x87 unit keeps intermediates in 80 bits, so the
# 32-bit program computed other results (drawn pixels, stored model keys, sample counts) than
# the 64-bit one. Windows calls back with the stack aligned to 4 bytes only: realign it where
# SSE values are kept on it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
