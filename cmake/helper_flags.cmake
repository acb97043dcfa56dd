# The helper's compiler and linker flags, set here and nowhere else. Three
# projects include this file after project(): the main one (helper_core and
# the program files), the benchmark's (its baseline and child are compiled
# and linked as the helper is, so that only what the programs do tells them
# apart) and the fuzzers' (the helper's code with the fuzzer's and the
# sanitizers' flags of its own on top).

# C++17 as the standard has it, no extensions; an optimised build unless
# the preset asks for another (the fuzzers' preset does).
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

# The helper's own code: plain procedures, no exceptions, no RTTI, no
# warnings. The fuzzers' build (clang, not the compiler the helper ships
# from) takes the code and warning flags without -Werror.
set(HELPER_CODE_FLAGS -fno-exceptions -fno-rtti)
set(HELPER_WARNING_FLAGS -Wall -Wextra)
set(HELPER_FLAGS ${HELPER_CODE_FLAGS} ${HELPER_WARNING_FLAGS} -Werror)

if(NOT WIN32)
  return()
endif()

# Only KERNEL32.dll and msvcrt.dll, both known system DLLs: the compiler's
# own runtime goes in statically. No time stamp, so builds are repeatable.
set(HELPER_RUNTIME_LINK_FLAGS -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp)

# Nor the places of the source and build trees, should a path (__FILE__)
# ever reach the program.
set(HELPER_PATH_MAP
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# Small code: optimised for size, no unwind tables (no exceptions to unwind),
# no compiler banner per object, and what is never called left out.
set(HELPER_SIZE_FLAGS -Os -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-ident
  -ffunction-sections)

# Our own start-up (src/platform/win/main.cpp): none of the compiler's
# start-up objects, entry at helper_start, whose C name has a leading
# underscore on 32-bit Windows. A linker warning (an entry symbol not found,
# say) fails the build instead of giving a program that starts elsewhere.
# Data imported from a DLL must be declared so (no pseudo-relocations: the
# start-up code that would apply them is gone).
# Hardening: ASLR (the relocation table stays), no execution of data, no
# terminal-server compatibility shims; and on 32-bit, no SEH handlers in the
# image (the flag that satisfies the SafeSEH rule without a handler table).
set(HELPER_HARDENING -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(HELPER_ENTRY _helper_start)
  list(APPEND HELPER_HARDENING -Wl,--no-seh)
else()
  set(HELPER_ENTRY helper_start)
endif()
set(HELPER_PROGRAM_LINK_FLAGS
  -nostartfiles -Wl,-e,${HELPER_ENTRY} -Wl,--gc-sections -Wl,--fatal-warnings
  -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc ${HELPER_HARDENING})
