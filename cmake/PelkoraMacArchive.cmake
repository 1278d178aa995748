# SPDX-License-Identifier: Apache-2.0
# The macOS release archive: Pelkora-<version>.zip beside Pelkora.app, made
# with ditto, which keeps the code signature and extended attributes that a
# plain zip would lose.
#
# pelkora_macos_archive(<target>) on a Mac with PELKORA_MACOS_ARCHIVE on (the
#   macos-release preset), adds the target pelkora_bundle_check to every
#   build: after <target> is built, and so after the post-build steps that
#   fill and sign the bundle, the bundle that ships is checked as the bundle
#   test checks a test build (cmake/check_bundle_macho.cmake: every
#   architecture asked for, only system libraries, the system's libcurl).
#   With signing on it also adds pelkora_archive, which runs after the check;
#   it checks the signature first, so an archive is never made of a bundle
#   that was changed after signing. Elsewhere does nothing.
option(PELKORA_MACOS_ARCHIVE "Make Pelkora-<version>.zip of the signed bundle (macOS)" OFF)

function(pelkora_macos_archive target)
  if(NOT PELKORA_PLATFORM STREQUAL "darwin" OR NOT PELKORA_MACOS_ARCHIVE)
    return()
  endif()
  if(APPLE)
    set(bundle "$<TARGET_BUNDLE_DIR:${target}>")
  else()
    # Configured elsewhere (to check these steps), the target is no bundle;
    # the path reads the same.
    set(bundle "$<TARGET_FILE_DIR:${target}>/../..")
  endif()
  list(JOIN CMAKE_OSX_ARCHITECTURES "|" _archs)
  add_custom_target(pelkora_bundle_check ALL
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=${bundle}" "-DEXECUTABLE=${PELKORA_BUNDLE_EXECUTABLE}"
            "-DARCHS=${_archs}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_bundle_macho.cmake"
    COMMENT "Checking the architectures and libraries of ${PELKORA_BUNDLE_NAME}.app"
    VERBATIM)
  add_dependencies(pelkora_bundle_check ${target})
  message(STATUS "${PELKORA_BUNDLE_NAME}.app is checked after every build (architectures, system libraries)")
  if(NOT PELKORA_MACOS_SIGN)
    message(STATUS "No ${PELKORA_BUNDLE_NAME}-${PROJECT_VERSION}.zip: it is made only of a signed bundle (PELKORA_MACOS_SIGN is OFF)")
    return()
  endif()
  find_program(DITTO ditto REQUIRED)
  find_program(CODESIGN codesign REQUIRED)
  set(zip "${PROJECT_BINARY_DIR}/${PELKORA_BUNDLE_NAME}-${PROJECT_VERSION}.zip")
  add_custom_target(pelkora_archive ALL
    COMMAND "${CODESIGN}" --verify --deep --strict "${bundle}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${zip}"
    COMMAND "${DITTO}" -c -k --keepParent "${bundle}" "${zip}"
    BYPRODUCTS "${zip}"
    COMMENT "Archiving the signed ${PELKORA_BUNDLE_NAME}.app as ${PELKORA_BUNDLE_NAME}-${PROJECT_VERSION}.zip"
    VERBATIM)
  add_dependencies(pelkora_archive pelkora_bundle_check)
endfunction()
