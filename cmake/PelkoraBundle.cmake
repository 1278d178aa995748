# SPDX-License-Identifier: Apache-2.0
# The macOS application bundle, Pelkora.app.
#
# pelkora_info_plist(<out>)      renders our Info.plist template to <out>
#                                (on every platform, so it can be checked).
# pelkora_macos_bundle(<target>) on a Mac, makes <target> the bundle's
#                                executable, puts pelkora-service and its data
#                                in (when the service is built) and signs the
#                                whole bundle ad hoc after every build;
#                                elsewhere does nothing.
set(PELKORA_BUNDLE_NAME "Pelkora")
set(PELKORA_BUNDLE_EXECUTABLE "Pelkora")
set(PELKORA_BUNDLE_ID "com.marlowfen.pelkora")
# macOS 11 is the oldest the code runs on: notification banners
# (UNNotificationPresentationOptionBanner) arrived with it.
if(CMAKE_OSX_DEPLOYMENT_TARGET)
  if(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 11.0)
    message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET must be 11.0 or later, got '${CMAKE_OSX_DEPLOYMENT_TARGET}'")
  endif()
  set(PELKORA_MACOS_MINIMUM "${CMAKE_OSX_DEPLOYMENT_TARGET}")
else()
  set(PELKORA_MACOS_MINIMUM "11.0")
endif()
set(_pelkora_info_plist_template "${CMAKE_CURRENT_LIST_DIR}/Info.plist.in")

function(pelkora_info_plist out)
  configure_file("${_pelkora_info_plist_template}" "${out}" @ONLY)
endfunction()

function(pelkora_macos_bundle target)
  if(NOT PELKORA_PLATFORM STREQUAL "darwin")
    return()
  endif()
  set(plist "${PROJECT_BINARY_DIR}/bundle/Info.plist")
  pelkora_info_plist("${plist}")
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME "${PELKORA_BUNDLE_EXECUTABLE}"
    MACOSX_BUNDLE_INFO_PLIST "${plist}")
  # pelkora-service is defined after the shell: the rest waits until the
  # whole project has been read.
  cmake_language(DEFER CALL _pelkora_macos_bundle_finish ${target})
endfunction()

function(_pelkora_macos_bundle_finish target)
  # The bundled service and its data go in first, so that the signature
  # covers them: Contents/MacOS/pelkora-service, Contents/Resources/data.
  find_program(CODESIGN codesign REQUIRED)
  if(TARGET pelkora-service)
    add_dependencies(${target} pelkora-service)
    # A new service makes a new bundle, even when Pelkora itself did not
    # change (the service is built beside Pelkora).
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_BINARY_DIR}/pelkora-service")
    set(contents "$<TARGET_BUNDLE_CONTENT_DIR:${target}>")
    set(copy_data "")
    if(TARGET service_default_data)
      add_dependencies(${target} service_default_data)
      set(copy_data COMMAND "${CMAKE_COMMAND}" -E copy_directory "${PROJECT_BINARY_DIR}/data" "${contents}/Resources/data")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:pelkora-service>" "${contents}/MacOS/pelkora-service"
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${contents}/Resources/data"
      ${copy_data}
      # Nested code is signed before the bundle that holds it.
      COMMAND "${CODESIGN}" --force --sign - "${contents}/MacOS/pelkora-service"
      COMMENT "Copying pelkora-service and its data into ${PELKORA_BUNDLE_NAME}.app"
      VERBATIM)
  endif()
  # Signing the whole bundle binds Info.plist to the code; notifications need
  # that. An ad-hoc signature ("-") needs no certificate.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CODESIGN}" --force --sign - "$<TARGET_BUNDLE_DIR:${target}>"
    COMMENT "Signing ${PELKORA_BUNDLE_NAME}.app ad hoc"
    VERBATIM)
endfunction()
