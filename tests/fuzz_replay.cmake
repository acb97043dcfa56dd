# The fuzz targets' kept inputs (fuzz/corpus), replayed once each in the quick
# tier (tiers.cmake registers fuzz_replay.split and fuzz_replay.run): the same
# targets as scripts/fuzz builds with clang and libFuzzer, built here by the
# host compiler with a small driver instead, so that an input that once broke
# a property is tried on every change. The fuzzing itself runs in the release
# tier.
set(FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
add_executable(fuzz_replay_split fuzz_replay/replay_main.cpp ${FUZZ_DIR}/split_fuzz.cpp)
add_executable(fuzz_replay_run fuzz_replay/replay_main.cpp ${FUZZ_DIR}/run_fuzz.cpp ${FUZZ_DIR}/call_checks.cpp)
foreach(target split run)
  target_link_libraries(fuzz_replay_${target} PRIVATE platform_double)
endforeach()
# quenderbal_play's program check and command line.
add_executable(fuzz_replay_pe_check fuzz_replay/replay_main.cpp ${FUZZ_DIR}/pe_check_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/play/src/image_check.cpp)
add_executable(fuzz_replay_play_args fuzz_replay/replay_main.cpp ${FUZZ_DIR}/play_args_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/play/src/cli.cpp ${PROJECT_SOURCE_DIR}/play/src/json.cpp)
foreach(target pe_check play_args)
  target_include_directories(fuzz_replay_${target} PRIVATE ${PLAY_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/play/include)
endforeach()
