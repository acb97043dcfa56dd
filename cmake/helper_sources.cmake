# The helper's own sources and include folders, and the platform double its
# tests run against, listed here and nowhere else. The main project
# (helper_core and the program files) and the fuzzers' separate project
# (fuzz/) both include this file; the tests take what they need from these
# lists.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH HELPER_SOURCE_ROOT)

# The portable parts of the platform, the same code on every system: the
# command-line splitter and the table of error numbers.
set(HELPER_PORTABLE_SOURCES
  ${HELPER_SOURCE_ROOT}/src/platform/portable/split_command_line.cpp
  ${HELPER_SOURCE_ROOT}/src/platform/portable/error_number.cpp)

# The driver, the reporting and the platform's portable parts: everything
# but a system.
set(HELPER_CORE_SOURCES
  ${HELPER_SOURCE_ROOT}/src/driver/entry.cpp
  ${HELPER_SOURCE_ROOT}/src/driver/paths.cpp
  ${HELPER_SOURCE_ROOT}/src/driver/swap.cpp
  ${HELPER_SOURCE_ROOT}/src/driver/relaunch.cpp
  ${HELPER_SOURCE_ROOT}/src/report/program_name.cpp
  ${HELPER_SOURCE_ROOT}/src/report/format.cpp
  ${HELPER_SOURCE_ROOT}/src/report/log.cpp
  ${HELPER_SOURCE_ROOT}/src/report/console.cpp
  ${HELPER_PORTABLE_SOURCES})

# One platform per system, each with the program's entry; the platform's
# tests take the system's operations without the entry.
set(HELPER_WIN_SYSTEM_SOURCES ${HELPER_SOURCE_ROOT}/src/platform/win/os_win.cpp)
set(HELPER_POSIX_SYSTEM_SOURCES ${HELPER_SOURCE_ROOT}/src/platform/posix/os_posix.cpp)
set(HELPER_WIN_SOURCES ${HELPER_WIN_SYSTEM_SOURCES} ${HELPER_SOURCE_ROOT}/src/platform/win/main.cpp)
set(HELPER_POSIX_SOURCES ${HELPER_POSIX_SYSTEM_SOURCES} ${HELPER_SOURCE_ROOT}/src/platform/posix/main.cpp)

set(HELPER_INCLUDE_DIRS
  ${HELPER_SOURCE_ROOT}/src/driver
  ${HELPER_SOURCE_ROOT}/src/report
  ${HELPER_SOURCE_ROOT}/src/platform
  ${HELPER_SOURCE_ROOT}/src/platform/portable)

# The platform double (tests/double), split by job: names, the world in
# memory, the record and its faults, the runs; and the rules a run keeps.
# The unit tests, the fault schedules and the fuzzers run against it.
set(HELPER_DOUBLE_SOURCES
  ${HELPER_SOURCE_ROOT}/tests/double/names.cpp
  ${HELPER_SOURCE_ROOT}/tests/double/world.cpp
  ${HELPER_SOURCE_ROOT}/tests/double/faults.cpp
  ${HELPER_SOURCE_ROOT}/tests/double/runs.cpp
  ${HELPER_SOURCE_ROOT}/tests/double/run_rules.cpp)
