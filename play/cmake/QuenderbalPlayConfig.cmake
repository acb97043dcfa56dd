# The CMake package of quenderbal_play: find_package(QuenderbalPlay CONFIG)
# gives the target Quenderbal::play, the library built here from its sources
# with the project's own compiler (a C++ API cannot cross from one compiler's
# build to another's), and the release's Windows programs:
#   QuenderbalPlay_PROGRAM      quenderbal_play.exe
#   QuenderbalPlay_HELPER       quenderbal_helper.exe, the default build
#   QuenderbalPlay_HELPER_UTF8  its UTF-8 build (helper/utf8/quenderbal_helper.exe)
# The helper goes into the game directory, beside the game's program file.
include(CMakeFindDependencyMacro)
get_filename_component(_quenderbal_play_dir "${CMAKE_CURRENT_LIST_DIR}/../../quenderbal_play" ABSOLUTE)

set(QuenderbalPlay_PROGRAM "${_quenderbal_play_dir}/bin/quenderbal_play.exe")
set(QuenderbalPlay_HELPER "${_quenderbal_play_dir}/bin/helper/quenderbal_helper.exe")
set(QuenderbalPlay_HELPER_UTF8 "${_quenderbal_play_dir}/bin/helper/utf8/quenderbal_helper.exe")

if(NOT TARGET Quenderbal::play)
  if(WIN32)
  else()
    find_dependency(OpenSSL COMPONENTS Crypto)
    find_dependency(Threads)
  endif()
  include("${_quenderbal_play_dir}/sources.cmake")
  set(_quenderbal_play_sources ${QUENDERBAL_PLAY_PORTABLE_SOURCES})
  if(WIN32)
    list(APPEND _quenderbal_play_sources ${QUENDERBAL_PLAY_WIN_SOURCES})
  else()
    list(APPEND _quenderbal_play_sources ${QUENDERBAL_PLAY_POSIX_SOURCES})
  endif()
  list(TRANSFORM _quenderbal_play_sources PREPEND "${_quenderbal_play_dir}/")
  add_library(quenderbal_play_package STATIC ${_quenderbal_play_sources})
  target_include_directories(quenderbal_play_package PUBLIC "${_quenderbal_play_dir}/include"
    PRIVATE "${_quenderbal_play_dir}/src")
  target_compile_features(quenderbal_play_package PUBLIC cxx_std_17)
  # The sources are UTF-8.
  target_compile_options(quenderbal_play_package PRIVATE $<$<CXX_COMPILER_ID:MSVC>:/utf-8>)
  if(WIN32)
    target_compile_definitions(quenderbal_play_package PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
  else()
    # libcrypto's headers only: it is loaded when the first hash is made.
    target_include_directories(quenderbal_play_package PRIVATE ${OPENSSL_INCLUDE_DIR})
    target_link_libraries(quenderbal_play_package PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  endif()
  add_library(Quenderbal::play ALIAS quenderbal_play_package)
endif()
unset(_quenderbal_play_sources)
