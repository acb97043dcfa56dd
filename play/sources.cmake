# The library's sources, relative to play/: read by play/CMakeLists.txt and,
# installed beside them, by the CMake package (QuenderbalPlayConfig.cmake),
# which builds the library with the studio's own compiler.
set(QUENDERBAL_PLAY_PORTABLE_SOURCES
  src/backups.cpp
  src/cli.cpp
  src/image_check.cpp
  src/json.cpp
  src/kinds.cpp
  src/log_entry.cpp
  src/play.cpp
  src/quoting.cpp
  src/report.cpp
  src/retry.cpp
  src/rules.cpp)
set(QUENDERBAL_PLAY_WIN_SOURCES src/win/platform_win.cpp src/win/process_win.cpp src/win/system_win.cpp
  src/win/sha256_cng.cpp)
set(QUENDERBAL_PLAY_POSIX_SOURCES src/posix/platform_posix.cpp src/posix/sha256_openssl.cpp)
