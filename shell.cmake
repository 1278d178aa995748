# The application shell: the portable core and the platform entry point.
add_library(app_core main_common.cpp)
add_library(pelkora::app_core ALIAS app_core)
target_link_libraries(app_core PUBLIC pelkora::common pelkora::ipquery pelkora::clipboard_core
                                      pelkora::notifier_core pelkora::tray_core pelkora::icon)
pelkora_warnings(app_core)

if(PELKORA_PLATFORM STREQUAL "linux")
  add_executable(pelkora main_linux.cpp)
else()
  add_executable(pelkora main_darwin.mm)
  target_link_libraries(pelkora PRIVATE pelkora_objc)
endif()
target_link_libraries(pelkora PRIVATE app_core pelkora::clipboard pelkora::notifier pelkora::tray)
pelkora_macos_bundle(pelkora)
pelkora_warnings(pelkora)
