# Cross toolchain for the Windows tree: 64-bit MinGW-w64 with the posix
# thread model (the win32 model lacks std::thread / std::mutex in this
# gcc, which the tests and tools may use).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAPRIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KAPRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAPRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KAPRIX_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${KAPRIX_MINGW_TRIPLE}-gcc-posix)

# Only the MinGW sysroot may satisfy find_library/find_path; otherwise the
# host's libzstd or gtest could be picked up and fail at link time. Programs
# (wine, python3, npm) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KAPRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
