# Run by cpack on the staged files before it builds the Debian package: the package
# carries its copyright and changelog under /usr/share/doc and its manual pages
# compressed, as Debian's policy asks. A plain `cmake --install` is left as it is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_QV_DEBIAN_DIR}/copyright DESTINATION ${doc} FILE_PERMISSIONS ${readable})
configure_file(${CPACK_QV_DEBIAN_DIR}/changelog.in ${doc}/changelog @ONLY)
file(CHMOD ${doc}/changelog PERMISSIONS ${readable})
# -n keeps the name and time out of the gzip header, so that the package is the same
# whenever it is made.
file(GLOB pages ${root}/share/man/man*/*)
foreach(file ${doc}/changelog ${pages})
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
