# Run by CPack on its staging folder before it packs: strips the programs as Debian's dh_strip
# does, the symbols and also the .comment and .note sections, which a plain strip keeps.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file ${files})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")  # ELF
    continue()
  endif()
  execute_process(COMMAND "${CPACK_TAMBIX_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
                  RESULT_VARIABLE status ERROR_VARIABLE message)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${file}: ${message}")
  endif()
endforeach()
