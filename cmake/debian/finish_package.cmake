# Run by cpack on the staged files before it builds the Debian package: the package
# carries its copyright and changelog under /usr/share/doc and its manual pages
# compressed, as Debian's policy asks, and its configuration in /etc, with a unit of the
# service that names /usr/bin/qvtrace and /etc/qvtrace. A plain `cmake --install` is
# left as it is.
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

# The install put the example configuration under the prefix (usr/etc/qvtrace); Debian
# keeps it in /etc/qvtrace, where the unit reads the instances' files.
if(NOT IS_ABSOLUTE "${CPACK_QV_SYSCONFDIR}")
  set(staged ${root}/${CPACK_QV_SYSCONFDIR}/qvtrace)
  file(MAKE_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/etc)
  file(RENAME ${staged} ${CPACK_TEMPORARY_DIRECTORY}/etc/qvtrace)
  file(GLOB left ${root}/${CPACK_QV_SYSCONFDIR}/*)
  if(left)
    message(FATAL_ERROR "${root}/${CPACK_QV_SYSCONFDIR} holds more than qvtrace: ${left}")
  endif()
  file(REMOVE_RECURSE ${root}/${CPACK_QV_SYSCONFDIR})
endif()
set(QV_SERVICE_PROGRAM ${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_QV_BINDIR}/qvtrace)
set(QV_SERVICE_CONFIG_DIR /etc/qvtrace)
set(unit ${root}/${CPACK_QV_SYSTEMD_UNIT_DIR}/qvtrace@.service)
configure_file(${CPACK_QV_SERVICE_UNIT} ${unit} @ONLY)
file(CHMOD ${unit} PERMISSIONS ${readable})
