# cpack's packing step for the CMake package (CPACK_EXTERNAL_PACKAGE_SCRIPT):
# the staged install tree becomes CPACK_PACKAGE_FILE_NAME.tar.gz with one top
# directory of that name, its files in sorted order, each with the time
# SOURCE_DATE_EPOCH names, mode 0644 or (programs) 0755, owner root.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "package_archive.cmake: SOURCE_DATE_EPOCH is not set (scripts/make-packages sets it)")
endif()
set(top ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME})
file(REMOVE_RECURSE ${top})
file(GLOB_RECURSE staged RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT staged)
set(files "")
foreach(file IN LISTS staged)
  get_filename_component(dir ${top}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(RENAME ${CPACK_TEMPORARY_DIRECTORY}/${file} ${top}/${file})
  list(APPEND files ${CPACK_PACKAGE_FILE_NAME}/${file})
endforeach()
if(NOT files)
  message(FATAL_ERROR "package_archive.cmake: nothing was installed into ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(COMMAND find ${top} -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${top} -type f ! -perm -u+x -exec chmod 0644 {} + COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${top} -type f -perm -u+x -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ";" "\n" list_text "${files}")
file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/files.txt "${list_text}\n")
# cmake -E tar takes a date, not a count of seconds: TIMESTAMP reads
# SOURCE_DATE_EPOCH.
string(TIMESTAMP mtime "%Y-%m-%d %H:%M:%S UTC" UTC)
set(archive ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cfz ${archive} --format=gnutar "--mtime=${mtime}"
  --files-from=files.txt WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${archive})
