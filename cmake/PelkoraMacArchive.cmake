# SPDX-License-Identifier: Apache-2.0
# The macOS release archive: Pelkora-<version>.zip beside Pelkora.app, made
# with ditto, which keeps the code signature and extended attributes that a
# plain zip would lose.
#
# pelkora_macos_archive(<target>) on a Mac with PELKORA_MACOS_ARCHIVE on (the
#   macos-release preset), adds the target pelkora_archive to every build. It
#   runs after <target> is built, and so after the post-build steps that fill
#   and sign the bundle; it checks the signature first, so an archive is never
#   made of a bundle that was changed after signing. Elsewhere does nothing.
option(PELKORA_MACOS_ARCHIVE "Make Pelkora-<version>.zip of the signed bundle (macOS)" OFF)

function(pelkora_macos_archive target)
  if(NOT PELKORA_PLATFORM STREQUAL "darwin" OR NOT PELKORA_MACOS_ARCHIVE)
    return()
  endif()
  if(NOT PELKORA_MACOS_SIGN)
    message(STATUS "No ${PELKORA_BUNDLE_NAME}-${PROJECT_VERSION}.zip: it is made only of a signed bundle (PELKORA_MACOS_SIGN is OFF)")
    return()
  endif()
  find_program(DITTO ditto REQUIRED)
  find_program(CODESIGN codesign REQUIRED)
  set(zip "${PROJECT_BINARY_DIR}/${PELKORA_BUNDLE_NAME}-${PROJECT_VERSION}.zip")
  set(bundle "$<TARGET_BUNDLE_DIR:${target}>")
  add_custom_target(pelkora_archive ALL
    COMMAND "${CODESIGN}" --verify --deep --strict "${bundle}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${zip}"
    COMMAND "${DITTO}" -c -k --keepParent "${bundle}" "${zip}"
    BYPRODUCTS "${zip}"
    COMMENT "Archiving the signed ${PELKORA_BUNDLE_NAME}.app as ${PELKORA_BUNDLE_NAME}-${PROJECT_VERSION}.zip"
    VERBATIM)
  add_dependencies(pelkora_archive ${target})
endfunction()
