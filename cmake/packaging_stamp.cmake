# Run by cpack once the program is installed into its staging folder, before it is archived: the
# version stamp the installed program reads (share/tamrix/release.json).
file(GLOB_RECURSE tamrix_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/tamrix")
if(NOT tamrix_programs)
  file(GLOB_RECURSE tamrix_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/bin/tamrix")
endif()
if(NOT tamrix_programs)
  message(FATAL_ERROR "no bin/tamrix under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS tamrix_programs)
  get_filename_component(bin "${program}" DIRECTORY)
  get_filename_component(prefix "${bin}" DIRECTORY)
  file(WRITE "${prefix}/share/tamrix/release.json"
       "{\"version\": \"${CPACK_PACKAGE_VERSION}\", \"build\": ${CPACK_TAMRIX_BUILD_NUMBER}}\n")
endforeach()
