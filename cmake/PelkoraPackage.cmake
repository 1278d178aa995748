# SPDX-License-Identifier: Apache-2.0
# Installing Pelkora, and its Debian package (Linux):
#
#   bin/pelkora, bin/pelkora-service
#   share/pelkora/data/                     the default address data
#   share/man/man1/pelkora.1.gz, pelkora-service.1.gz
#   share/applications/com.marlowfen.pelkora.desktop
#   share/icons/hicolor/<N>x<N>/apps/com.marlowfen.pelkora.png
#   share/doc/pelkora/                      copyright, changelog.gz, and the
#                                           data's licence and attribution texts
#
#   cmake --build --preset release --target package   build/release/pelkora_<version>_<arch>.deb
#
# The service and its data are installed when this build makes them.
# Included at the end of the top CMakeLists.txt, after every target exists.
if(NOT PELKORA_PLATFORM STREQUAL "linux")
  return()
endif()
include(GNUInstallDirs)

set(PELKORA_PACKAGE_MAINTAINER "Pelkora maintainers <pelkora@marlowfen.com>" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")
set(_pkg_src "${PROJECT_SOURCE_DIR}/packaging/linux")
set(_pkg_bin "${PROJECT_BINARY_DIR}/packaging")
set(_pkg_doc "${CMAKE_INSTALL_DATADIR}/doc/pelkora")

# The Debian changelog, from CHANGELOG.md: each "## VERSION (YYYY-MM-DD)"
# section becomes an entry, its "- " items the entry's "* " items.
function(_pelkora_debian_changelog markdown out)
  file(STRINGS "${markdown}" lines ENCODING UTF-8)
  set(text "")
  set(open_entry "")
  set(newest "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      set(version "${CMAKE_MATCH_1}")
      set(day "${CMAKE_MATCH_2}")
      if(open_entry)
        string(APPEND text "\n -- ${PELKORA_PACKAGE_MAINTAINER}  ${open_entry}\n\n")
      endif()
      if(NOT newest)
        set(newest "${version}")
      endif()
      execute_process(COMMAND date -u -R -d "${day}" OUTPUT_VARIABLE open_entry
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${markdown}: '${day}' is not a date")
      endif()
      string(APPEND text "pelkora (${version}) unstable; urgency=medium\n\n")
    elseif(open_entry AND line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(open_entry AND line MATCHES "^  ( *[^ ].*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT open_entry)
    message(FATAL_ERROR "${markdown} has no '## VERSION (YYYY-MM-DD)' section")
  endif()
  string(APPEND text "\n -- ${PELKORA_PACKAGE_MAINTAINER}  ${open_entry}\n")
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(WARNING "The newest section of ${markdown} is ${newest}, the project's version "
                    "${PROJECT_VERSION}: the package's changelog will not match its version")
  endif()
  file(WRITE "${out}" "${text}")
endfunction()

set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
# -n: no name or time stamp in the file, so that the package is reproducible.
find_program(GZIP gzip REQUIRED)
function(_pelkora_gzip in out)
  execute_process(COMMAND "${GZIP}" -9 -n -c "${in}" OUTPUT_FILE "${out}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${in}")
  endif()
endfunction()
_pelkora_debian_changelog("${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${_pkg_bin}/changelog")
_pelkora_gzip("${_pkg_bin}/changelog" "${_pkg_bin}/changelog.gz")
set(_man_pages pelkora)
if(TARGET pelkora-service)
  list(APPEND _man_pages pelkora-service)
endif()
foreach(page IN LISTS _man_pages)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pkg_src}/${page}.1")
  _pelkora_gzip("${_pkg_src}/${page}.1" "${_pkg_bin}/${page}.1.gz")
  install(FILES "${_pkg_bin}/${page}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()

# What is installed.
install(TARGETS pelkora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET pelkora-service)
  install(TARGETS pelkora-service RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
if(TARGET pelkora-service AND NOT TARGET service_default_data)
  message(WARNING "pelkora-service is built without its default data (PELKORA_BUILD_DATA is off): "
                  "the package will hold no address data")
endif()
if(TARGET service_default_data)
  install(DIRECTORY "${PROJECT_BINARY_DIR}/data/" DESTINATION "${CMAKE_INSTALL_DATADIR}/pelkora/data")
  # The sources' licence and attribution texts: everything there that is
  # not the data itself.
  install(DIRECTORY "${PROJECT_BINARY_DIR}/data/" DESTINATION "${_pkg_doc}"
          PATTERN "*.xdb" EXCLUDE PATTERN "*.json" EXCLUDE)
endif()
install(FILES "${_pkg_src}/com.marlowfen.pelkora.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(size IN LISTS PELKORA_ICON_SIZES)
  install(FILES "${PELKORA_ICON_THEME_DIR}/${size}x${size}/apps/${PELKORA_ICON_NAME}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${_pkg_src}/copyright" "${_pkg_bin}/changelog.gz" DESTINATION "${_pkg_doc}")

# The Debian package.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE PELKORA_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT PELKORA_DEB_ARCH)
  set(PELKORA_DEB_ARCH "unknown")
endif()
set(PELKORA_DEB_FILE "${PROJECT_BINARY_DIR}/pelkora_${PROJECT_VERSION}_${PELKORA_DEB_ARCH}.deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelkora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Pelkora")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows where a copied IP address is")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelkora lives in the tray and watches the clipboard. When copied text holds
an IPv4 or IPv6 address, it shows the address's country, province, city and
network operator in a notification and in its menu, answered on this machine
by pelkora-service from the address data in this package. Ping, Tcping and
Trace pages show those tools' output live.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "pelkora_${PROJECT_VERSION}_${PELKORA_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${PELKORA_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELKORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET pelkora-service)
  # The tools behind the ping and traceroute pages, run by the service.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "iputils-ping, traceroute")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
