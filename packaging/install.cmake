# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` and the Debian package put on a system.

install(TARGETS zor_set_custompage RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# Debian wants manual pages, changelogs and longer documents compressed with
# no time stamp. The manual names the reliability document.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(zor_compressed)
foreach(source doc/zor_set_custompage.8 packaging/changelog doc/RELIABILITY.md)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${source})
  list(APPEND zor_compressed ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${zor_compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zor_set_custompage.8.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  ${CMAKE_CURRENT_BINARY_DIR}/RELIABILITY.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Where bash-completion loads completions from, below our own prefix.
set(ZOR_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(completions_dir bash-completion completionsdir)
  pkg_get_variable(completions_prefix bash-completion prefix)
  if(completions_dir AND completions_prefix)
    string(REGEX REPLACE "^${completions_prefix}/" "" ZOR_COMPLETIONS_DIR ${completions_dir})
  endif()
endif()
install(FILES completion/zor_set_custompage DESTINATION ${ZOR_COMPLETIONS_DIR})

# The path unit and the service that set kept lengths again.
install(FILES packaging/systemd/zor-set-custompage-apply.service
  packaging/systemd/zor-set-custompage-apply.path DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZOR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT
  "zor_set_custompage maintainers <maintainers@users.noreply.c-seed-15ecf796.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time to tell the scheduler, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcups2 (>= 2.4)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups-daemon)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "set the custom paper length of a receipt printer's CUPS queue
zor_set_custompage sets the length of the custom paper size SELECTPAPERXXMM
in the PPD file of one CUPS queue, for roll-paper receipt printers of the
VQ-K20, VQ-K30, VQ-K40_K50 and HMT9 models. It checks the length against
the printer's limit, rewrites the four custom paper entries and replaces
the PPD atomically, keeping its mode, owner and group.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
