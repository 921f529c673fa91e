# Installing and packaging the two programs, with the version of
# project(VERSION):
#   POSIX:   cmake --install (bin/, the man pages compressed, the bash
#            completion where bash-completion loads it on demand, and under
#            share/doc/qv16jtag/ README, the examples, the copyright file and
#            the compressed changelog) and a Debian package by CPack (`make
#            package`: qv16jtag_X.Y.Z_amd64.deb, its Depends computed from the
#            programs by dpkg-shlibdeps, bash-completion recommended);
#   Windows: a version resource in both programs, and a zip by CPack
#            (`make package-windows`: qv16jtag-X.Y.Z-win64.zip, or -win32 for
#            a 32-bit build) with the stripped programs, README.txt with CR LF
#            line ends and the examples.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME qv16jtag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring up, test and program QV16 chips over JTAG")
set(CPACK_PACKAGE_CONTACT "qv16jtag maintainers <qv16jtag@maintainers.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)

if(WIN32)
  enable_language(RC)
  # One version resource per program.
  foreach(program qv16jtag qv16sim)
    set(QV16_RC_NAME ${program})
    if(program STREQUAL qv16jtag)
      set(QV16_RC_DESCRIPTION "QV16 JTAG console")
    else()
      set(QV16_RC_DESCRIPTION "QV16 adapter, cable and chip simulator")
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/generated/${program}.rc)
  endforeach()

  # win64 or win32, by the build's pointer size.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QV16_WINDOWS_ARCH win64 CACHE STRING "arch suffix of the Windows zip")
  else()
    set(QV16_WINDOWS_ARCH win32 CACHE STRING "arch suffix of the Windows zip")
  endif()

  # README.txt: the README with Windows line ends, made again when it changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
  file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/generated/README.txt "${readme}")

  install(TARGETS qv16jtag qv16sim RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/generated/README.txt DESTINATION .)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION examples PATTERN "*.sh" EXCLUDE)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME qv16jtag-${PROJECT_VERSION}-${QV16_WINDOWS_ARCH})
else()
  # The man pages with the version filled in, and beside them, as the
  # changelog, compressed as Debian ships them: gzip -9 -n, with no name or
  # time stamp inside, so that the same sources give the same bytes. Made at
  # configure, which runs again whenever a page or the changelog changes.
  find_program(QV16_GZIP gzip REQUIRED)
  foreach(page qv16jtag.1 qv16sim.1)
    configure_file(${CMAKE_SOURCE_DIR}/docs/${page} ${CMAKE_BINARY_DIR}/generated/man/${page} @ONLY)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/docs/changelog ${CMAKE_BINARY_DIR}/generated/doc/changelog COPYONLY)
  foreach(file man/qv16jtag.1 man/qv16sim.1 doc/changelog)
    execute_process(COMMAND ${QV16_GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/generated/${file}
                    RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip of generated/${file} failed: ${gzip_result}")
    endif()
  endforeach()

  install(TARGETS qv16jtag qv16sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/generated/man/qv16jtag.1.gz ${CMAKE_BINARY_DIR}/generated/man/qv16sim.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/qv16jtag.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME qv16jtag)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/copyright
                ${CMAKE_BINARY_DIR}/generated/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # demo.sh keeps its execute bit: a copy of the folder runs it as ./demo.sh.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR}
          PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The completion is loaded on demand by bash-completion's loader; bash alone never reads it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "qv16jtag brings up, tests and programs chips with the QV16 core over JTAG,\nthrough a USB adapter on a serial port or a parallel-port cable; every\ncommand ends in PASS or FAIL. qv16sim simulates the adapter, the cable and\nthe chip.")
endif()
include(CPack)
