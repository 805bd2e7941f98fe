# Cross build for 32-bit Windows in the Microsoft C++ ABI, from Debian's own
# tools: clang and lld-link, mingw-w64's C headers and import libraries, and
# the C++ library headers of mingw-w64's g++ (templates only; nothing of the
# C++ run-time library is linked).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER lld-link)

set(MINGW_ROOT /usr/i686-w64-mingw32)
file(GLOB MINGW_CXX_INCLUDE /usr/lib/gcc/i686-w64-mingw32/*-win32/include/c++)
set(TGAWR_WINDOWS_LIBS ${MINGW_ROOT}/lib/libkernel32.a ${MINGW_ROOT}/lib/libmsvcrt.a)
set(TGAWR_WINDRES i686-w64-mingw32-windres)

# libstdc++'s headers ask for a macro that clang defines only for GNU targets.
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${MINGW_CXX_INCLUDE} -isystem ${MINGW_CXX_INCLUDE}/i686-w64-mingw32 -isystem ${MINGW_ROOT}/include -D__GCC_ATOMIC_TEST_AND_SET_TRUEVAL=1 -fno-exceptions -fno-rtti -Wno-unused-command-line-argument")
# No default libraries, and mingw's import libraries carry no SafeSEH table.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib -Xlinker /safeseh:no")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib -Xlinker /safeseh:no")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib -Xlinker /safeseh:no")
# The rules CMake has for this compiler, less the embedded manifest (a second
# resource) and the Microsoft run-time libraries, which are not here, and with
# Release rather than Debug when no build type is named.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/msvc-abi-rules.cmake)
# Without a C run-time to start a program, the compiler checks build libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Only mingw-w64's own pkg-config files, never the Linux machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${MINGW_ROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH ${MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
