# The application shell.
#   app_core      every rule of the application, portable
#   app_platform  the platform's part: opener, clipboard writer, start-at-login file, main
#   pelkora       the entry point
add_library(app_core main_common.cpp autostart.cpp launch.cpp pelkora_version.cpp service_supervisor.cpp)
add_library(pelkora::app_core ALIAS app_core)
target_link_libraries(app_core PUBLIC pelkora::common pelkora::ipquery pelkora::clipboard_core
                                      pelkora::notifier_core pelkora::tray_core pelkora::icon
                                      pelkora::spawn Threads::Threads)
pelkora_warnings(app_core)

if(PELKORA_PLATFORM STREQUAL "linux")
  add_library(app_platform platform.cpp platform_linux.cpp)
else()
  add_library(app_platform platform.cpp platform_darwin.mm)
  target_link_libraries(app_platform PRIVATE pelkora_objc)
endif()
add_library(pelkora::app_platform ALIAS app_platform)
target_link_libraries(app_platform PUBLIC app_core pelkora::clipboard pelkora::notifier pelkora::tray)
pelkora_warnings(app_platform)

if(PELKORA_PLATFORM STREQUAL "linux")
  add_executable(pelkora main_linux.cpp)
else()
  add_executable(pelkora main_darwin.mm)
  target_link_libraries(pelkora PRIVATE pelkora_objc)
endif()
target_link_libraries(pelkora PRIVATE app_platform)
pelkora_macos_bundle(pelkora)
pelkora_warnings(pelkora)
