# The macOS application bundle, Pelkora.app.
#
# pelkora_info_plist(<out>)      renders our Info.plist template to <out>
#                                (on every platform, so it can be checked).
# pelkora_macos_bundle(<target>) on a Mac, makes <target> the bundle's
#                                executable and signs the whole bundle ad hoc
#                                after every build; elsewhere does nothing.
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
  # Signing the whole bundle binds Info.plist to the code; notifications need
  # that. An ad-hoc signature ("-") needs no certificate.
  find_program(CODESIGN codesign REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CODESIGN}" --force --sign - "$<TARGET_BUNDLE_DIR:${target}>"
    COMMENT "Signing ${PELKORA_BUNDLE_NAME}.app ad hoc"
    VERBATIM)
endfunction()
