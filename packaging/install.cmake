# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` and the Debian package put on a system.

install(TARGETS zor_set_custompage RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# Debian wants manual pages, changelogs and longer documents compressed with
# no time stamp. The manual names the reliability document.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(zor_compressed)
foreach(source doc/zor_set_custompage.8 debian/changelog doc/RELIABILITY.md)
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
# Debian's package has debhelper install these (debian/rules turns them off).
option(ZOR_INSTALL_DOCS "Install the copyright, the changelog and RELIABILITY.md" ON)
if(ZOR_INSTALL_DOCS)
  install(FILES debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    ${CMAKE_CURRENT_BINARY_DIR}/RELIABILITY.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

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
option(ZOR_INSTALL_UNITS "Install the systemd units" ON)
if(ZOR_INSTALL_UNITS)
  install(FILES packaging/systemd/zor-set-custompage-apply.service
    packaging/systemd/zor-set-custompage-apply.path DESTINATION lib/systemd/system)
endif()
