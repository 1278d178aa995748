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
# Contents/Resources/Pelkora.icns, drawn by icon/.
set(PELKORA_BUNDLE_ICON "Pelkora.icns")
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

# Signing needs codesign, and the archive ditto: both come with Xcode's
# command line tools. A build that only checks that everything compiles (a
# cross build, say) may go without them.
option(PELKORA_MACOS_SIGN "Sign Pelkora.app ad hoc after every build, and allow its archive (needs codesign)" ON)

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
  # The icon that Info.plist names goes to Contents/Resources.
  if(TARGET app_icns)
    target_sources(${target} PRIVATE "${PELKORA_ICNS}")
    set_source_files_properties("${PELKORA_ICNS}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)
    add_dependencies(${target} app_icns)
  endif()
  # The rest waits for the end of the calling directory, so that the caller
  # may still add to the target. A deferred call's arguments are expanded
  # when it runs, where `target` is long gone: the value is written into the
  # call now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _pelkora_macos_bundle_finish [==[${target}]==])")
endfunction()

function(_pelkora_macos_bundle_finish target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "pelkora_macos_bundle: no target '${target}'")
  endif()
  # The service is defined before the shell (see the top-level list); a
  # build that wants it and does not have it would make a bundle whose
  # lookups never work.
  if(PELKORA_BUILD_SERVICE AND NOT TARGET pelkora-service)
    message(FATAL_ERROR "pelkora_macos_bundle: pelkora-service must be defined before ${target}'s directory ends")
  endif()
  if(PELKORA_MACOS_SIGN)
    find_program(CODESIGN codesign REQUIRED)
  endif()
  # Contents/MacOS is where the executable lands; these paths read the same
  # on every platform, so the steps can be generated (and checked) anywhere.
  set(macos "$<TARGET_FILE_DIR:${target}>")
  if(APPLE)
    set(bundle "$<TARGET_BUNDLE_DIR:${target}>")
  else()
    set(bundle "${macos}/../..")
  endif()
  set(what "")
  # The bundled service and its data go in first, so that the signature
  # covers them: Contents/MacOS/pelkora-service, Contents/Resources/data.
  if(TARGET pelkora-service)
    add_dependencies(${target} pelkora-service)
    # A new service makes a new bundle, even when Pelkora itself did not
    # change (the service is built beside Pelkora).
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:pelkora-service>")
    set(what "pelkora-service")
    if(TARGET service_default_data)
      # A step of its own that the data files drive: new data alone makes a
      # new copy, and (through the stamp) relinks Pelkora, so that the
      # bundle is signed again over it.
      get_target_property(data_files service_default_data PELKORA_DATA_FILES)
      if(NOT data_files)
        set(data_files "")
      endif()
      set(stamp "${PROJECT_BINARY_DIR}/bundle/data.stamp")
      add_custom_command(
        OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${macos}/../Resources/data"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${PROJECT_BINARY_DIR}/data" "${macos}/../Resources/data"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS ${data_files}
        COMMENT "Copying the address data into ${PELKORA_BUNDLE_NAME}.app"
        VERBATIM)
      add_custom_target(${target}_bundle_data DEPENDS "${stamp}")
      add_dependencies(${target}_bundle_data service_default_data)
      add_dependencies(${target} ${target}_bundle_data)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${stamp}")
      set(what "pelkora-service and its data")
    endif()
    set(sign_service "")
    if(PELKORA_MACOS_SIGN)
      # Nested code is signed before the bundle that holds it.
      set(sign_service COMMAND "${CODESIGN}" --force --sign - "${macos}/pelkora-service")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:pelkora-service>" "${macos}/pelkora-service"
      ${sign_service}
      COMMENT "Copying pelkora-service into ${PELKORA_BUNDLE_NAME}.app"
      VERBATIM)
  endif()
  if(what)
    message(STATUS "${PELKORA_BUNDLE_NAME}.app: ${target} with ${what}")
  else()
    message(STATUS "${PELKORA_BUNDLE_NAME}.app: ${target} alone (pelkora-service is not built)")
  endif()
  if(NOT PELKORA_MACOS_SIGN)
    message(STATUS "${PELKORA_BUNDLE_NAME}.app is not signed (PELKORA_MACOS_SIGN is OFF): "
                   "notifications need a signed bundle")
    return()
  endif()
  # Signing the whole bundle binds Info.plist to the code; notifications need
  # that. An ad-hoc signature ("-") needs no certificate.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CODESIGN}" --force --sign - "${bundle}"
    COMMENT "Signing ${PELKORA_BUNDLE_NAME}.app ad hoc"
    VERBATIM)
  message(STATUS "${PELKORA_BUNDLE_NAME}.app is signed ad hoc after every build")
endfunction()
