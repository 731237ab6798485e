# Cross-compiles for Windows x86-64 with Debian's mingw-w64 compilers. The
# posix-thread variants are the ones whose libstdc++ has std::thread and
# std::mutex, which the column jobs use.
#
# KELMORA_WINDOWS_DEPS lists the install prefixes of the cross-built
# dependencies (Qt, ICU, the client library); they and the compilers' own
# sysroot are the only places searched for libraries, headers and packages,
# so nothing of the build machine's Linux libraries can leak in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELMORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELMORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELMORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELMORA_MINGW_TRIPLET}-windres)

# try_compile projects load this file again; they need the list as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMORA_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${KELMORA_MINGW_TRIPLET} ${KELMORA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
