# The posix thread variants: std::thread and std::mutex need them.
set(CMAKE_C_COMPILER ${PUSHER_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PUSHER_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PUSHER_TRIPLET}-windres)
if(DEFINED ENV{PUSHER_CACHE})
  set(PUSHER_CACHE $ENV{PUSHER_CACHE})
else()
  set(PUSHER_CACHE $ENV{HOME}/.cache/coinpusher)
endif()
set(PUSHER_DEPS_PREFIX ${PUSHER_CACHE}/deps/${PUSHER_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${PUSHER_TRIPLET} ${PUSHER_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also outside the find root: a program finds the installed engine through
# CMAKE_PREFIX_PATH (or CoinPusherEngine_DIR) wherever it lies.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
