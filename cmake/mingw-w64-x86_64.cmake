# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads flavour, so that
# std::thread and the C++20 library work). Everything is linked statically: the executable needs
# no compiler runtime DLL beside it. UNICODE is set per target, not here, so that third-party code
# keeps its own choice.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVIX_MINGW_TRIPLE}-windres)

# Prebuilt dependencies live in one prefix, TARVIX_WINDOWS_DEPS (see scripts/build-windows.sh).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIX_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TARVIX_MINGW_TRIPLE} ${TARVIX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest system the application supports.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(TARVIX_WINE NAMES wine wine64)
if(TARVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVIX_WINE})
endif()
