# The Debian package: `cpack -G DEB` in a build directory (scripts/package
# deb) writes vantrel_VERSION_amd64.deb with everything `cmake --install`
# puts under /usr, stripped, with the shared library dependencies worked out
# by dpkg-shlibdeps and maintainer scripts that make the udev rule apply.

set(VANTREL_PACKAGE_MAINTAINER "Vantrel developers <maintainers@vantrel.invalid>"
  CACHE STRING "Maintainer named in the Debian package")

# The documents every Debian package carries in /usr/share/doc/vantrel. The
# version number has no Debian revision, so the package is a native one and
# its changelog is changelog.gz. The date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP VANTREL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/deb/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
# A manual page for each program that is built.
set(manual_pages vantrel-cli.1)
foreach(program vantrel vantrel-devsim)
  if(TARGET ${program})
    list(APPEND manual_pages ${program}.1)
  endif()
endforeach()
foreach(page ${manual_pages})
  configure_file(doc/${page} ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
endforeach()

# Manual pages and the changelog go in compressed the Debian way: at the
# highest level, without a name or a time stamp in the header.
find_program(VANTREL_GZIP gzip REQUIRED)
set(compressed)
foreach(file ${manual_pages} changelog)
  set(in ${CMAKE_BINARY_DIR}/packaging/${file})
  add_custom_command(OUTPUT ${in}.gz
    COMMAND ${VANTREL_GZIP} -9 -n -c ${in} > ${in}.gz
    DEPENDS ${in}
    COMMENT "Compressing ${file}")
  list(APPEND compressed ${in}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

list(TRANSFORM manual_pages PREPEND ${CMAKE_BINARY_DIR}/packaging/ OUTPUT_VARIABLE pages)
list(TRANSFORM pages APPEND .gz)
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/deb/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantrel developers")
set(CPACK_PACKAGE_CONTACT ${VANTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade tool for Pelion USB HID devices")
set(CPACK_PACKAGE_DESCRIPTION
"Vantrel reflashes Pelion USB HID devices, in application mode or in boot
loader mode. It reads the firmware version and device type, backs up the
device's configuration, programs the firmware image built into it, and
writes the configuration back, reporting every step in a log console.
.
The package holds the desktop window (vantrel), the command line
(vantrel-cli), an emulated device served as a USB gadget (vantrel-devsim),
and a udev rule that lets the user logged in at the seat open the device
without root rights.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/deb/postinst
  ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
