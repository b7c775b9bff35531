# What `cmake --install` places, and the Debian package CPack makes of it.
#
#   bin/                          knlumen, knregsvr, knsheet, kninstsim, knrbwrite
#   lib/knlumen/                  the platform libraries and the component libraries, found by
#                                 the programs through their run path and by class creation
#                                 through the registry
#   lib/python3.N/dist-packages/  the knlumen Python module, where Debian's python3.N looks
#                                 under /usr and /usr/local
#   share/knlumen/                the installation path: Help/ and Excel/rapidblk/ (the samples)
#   share/applications, share/icons/hicolor/scalable/apps: knsheet's desktop entry and icon
#   share/man/man1/               a manual page for each program (docs/man, compressed)
#
# knsheet is offered in the "Open With" lists of .xlsx and .csv as an added association of
# share/applications/mimeapps.list (packaging/open-with, installed into share/knlumen), never as
# the default program for them.
#
# Installing registers the component libraries in the system-wide registry with
# `knregsvr --system`; a staged install (DESTDIR set, as CPack makes) leaves that to the package's
# postinst (CPack's Debian generator stages with DESTDIR).
set(KN_INSTALL_PYTHONDIR lib/python${KN_PYTHON_VERSION}/dist-packages)

set(_kn_install_programs knlumen knregsvr knsheet kninstsim knrbwrite)
set(_kn_install_platform knsys knplatform knui)
# The component libraries: the deliverables kn_component_library made (cmake/targets.cmake).
kn_component_libraries(_kn_install_components DELIVERABLES)

foreach(t ${_kn_install_programs})
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${KN_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(t ${_kn_install_platform} ${_kn_install_components})
  if(NOT TARGET ${t})
    continue()
  endif()
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${t} LIBRARY DESTINATION ${KN_INSTALL_LIBDIR})
endforeach()
if(TARGET knlumen_python)
  set_target_properties(knlumen_python PROPERTIES INSTALL_RPATH "$ORIGIN/../../knlumen")
  install(TARGETS knlumen_python LIBRARY DESTINATION ${KN_INSTALL_PYTHONDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/help/ DESTINATION ${KN_INSTALL_DATADIR}/Help)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/samples/ DESTINATION ${KN_INSTALL_DATADIR}/Excel/rapidblk)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/knsheet.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/knsheet.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/knlumen)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/open-with DESTINATION ${KN_INSTALL_DATADIR})

# The manual pages, compressed as Debian ships them.
set(_kn_man_pages)
foreach(p ${_kn_install_programs})
  set(_kn_page ${CMAKE_BINARY_DIR}/man/${p}.1.gz)
  add_custom_command(OUTPUT ${_kn_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${p}.1 > ${_kn_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${p}.1 VERBATIM)
  list(APPEND _kn_man_pages ${_kn_page})
endforeach()
add_custom_target(kn_man_pages ALL DEPENDS ${_kn_man_pages})
install(FILES ${_kn_man_pages} DESTINATION share/man/man1)

set(_kn_registered)
foreach(t ${_kn_install_components})
  list(APPEND _kn_registered "lib${t}.so")
endforeach()
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(_libs)
    foreach(l ${_kn_registered})
      list(APPEND _libs \"\${CMAKE_INSTALL_PREFIX}/${KN_INSTALL_LIBDIR}/\${l}\")
    endforeach()
    message(STATUS \"Registering the component libraries in the system-wide registry\")
    execute_process(COMMAND \"\${CMAKE_INSTALL_PREFIX}/bin/knregsvr\" --system \${_libs}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"knregsvr --system could not register the installed libraries\")
    endif()
    # knsheet joins the \"Open With\" lists of its types (the package's postinst does this).
    execute_process(COMMAND sh \"\${CMAKE_INSTALL_PREFIX}/${KN_INSTALL_DATADIR}/open-with\" add
                            \"\${CMAKE_INSTALL_PREFIX}/share/applications/mimeapps.list\"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"open-with could not offer knsheet in the Open With lists\")
    endif()
  endif()")

# The Debian package. Its maintainer scripts register and unregister what it installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME knlumen)
set(CPACK_PACKAGE_VENDOR knlumen)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Drives a networked logic analysis system and brings its data into a spreadsheet")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "knlumen developers <knlumen@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy")
# The programs and libraries ship without their debug information.
set(CPACK_STRIP_FILES ON)
set(KN_DEB_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(KN_DEB_LIBRARIES)
foreach(l ${_kn_registered})
  string(APPEND KN_DEB_LIBRARIES " ${KN_DEB_PREFIX}/${KN_INSTALL_LIBDIR}/${l}")
endforeach()
string(STRIP "${KN_DEB_LIBRARIES}" KN_DEB_LIBRARIES)
get_filename_component(KN_SYSTEM_REGISTRY_DIR "${KN_SYSTEM_REGISTRY}" DIRECTORY)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_BINARY_DIR}/packaging/prerm
    ${CMAKE_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
