# SPDX-License-Identifier: Apache-2.0
# The Windows packages, beside each other in the build folder:
#   Pelkora-<version>-setup.exe       the NSIS installer (packaging/windows/pelkora.nsi)
#   Pelkora-<version>-windows-x64.zip the program to run where it lies
#   cmake --build --preset windows --target windows_packages
# Included at the end of the top CMakeLists.txt, after every target exists.
# Both hold pelkora.exe with pelkora-service.exe and its data folder beside
# it, where Pelkora looks for its service.
if(NOT PELKORA_PLATFORM STREQUAL "windows")
  return()
endif()
set(_data "${PROJECT_BINARY_DIR}/data")
find_program(PELKORA_MAKENSIS makensis)
set(_setup "${PROJECT_BINARY_DIR}/Pelkora-${PROJECT_VERSION}-setup.exe")
set(_zip "${PROJECT_BINARY_DIR}/Pelkora-${PROJECT_VERSION}-windows-x64.zip")
set(_stage "${PROJECT_BINARY_DIR}/windows-zip/Pelkora")
if(PELKORA_MAKENSIS)
  add_custom_command(
    OUTPUT "${_setup}"
    COMMAND "${PELKORA_MAKENSIS}" -V2 -NOCD "-DVERSION=${PROJECT_VERSION}" "-DPROGRAM=$<TARGET_FILE:pelkora>"
            "-DSERVICE=$<TARGET_FILE:pelkora-service>" "-DDATA=${_data}" "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE" "-DOUTFILE=${_setup}"
            "${PROJECT_SOURCE_DIR}/packaging/windows/pelkora.nsi"
    DEPENDS pelkora pelkora-service service_default_data "${PROJECT_SOURCE_DIR}/packaging/windows/pelkora.nsi"
    COMMENT "Making the Windows installer"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT "${_setup}"
    COMMAND "${CMAKE_COMMAND}" -E echo "makensis is needed for the installer (Debian: nsis)"
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
endif()
add_custom_command(
  OUTPUT "${_zip}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_stage}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_stage}"
  COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:pelkora>" "${_stage}/pelkora.exe"
  COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:pelkora-service>" "${_stage}/pelkora-service.exe"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_data}" "${_stage}/data"
  COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/LICENSE" "${_stage}/LICENSE.txt"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${PROJECT_BINARY_DIR}/windows-zip" "${CMAKE_COMMAND}" -E tar cf "${_zip}"
          --format=zip Pelkora
  DEPENDS pelkora pelkora-service service_default_data "${PROJECT_SOURCE_DIR}/LICENSE"
  COMMENT "Making the Windows zip"
  VERBATIM)
add_custom_target(windows_packages ALL DEPENDS "${_setup}" "${_zip}")
