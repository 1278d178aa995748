# SPDX-License-Identifier: Apache-2.0
# Checks a rendered Info.plist: well-formed XML, a property list, and the keys
# a menu-bar-only, signed, notifying app needs, with their values.
#   cmake -DXMLLINT=... -DPLIST=... -DVERSION=... -P check_info_plist.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${XMLLINT}" --noout "${PLIST}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Info.plist is not well-formed XML:\n${err}")
endif()

# key | element holding its value | the value (empty for <true/> and <false/>)
set(checks
  "CFBundleIdentifier|string|com.marlowfen.pelkora"
  "CFBundleExecutable|string|Pelkora"
  "CFBundleName|string|Pelkora"
  "CFBundleIconFile|string|Pelkora.icns"
  "CFBundlePackageType|string|APPL"
  "CFBundleShortVersionString|string|${VERSION}"
  "CFBundleVersion|string|${VERSION}"
  "CFBundleInfoDictionaryVersion|string|6.0"
  "LSUIElement|true|"
  "LSMinimumSystemVersion|string|11.0"
  "NSHumanReadableCopyright|string|© Pelkora developers. Licensed under the Apache License 2.0."
  "NSLocalNetworkUsageDescription|string|Pelkora 的 Ping、Tcping 和 Trace 页面会对你网络中的地址运行 ping、tcping 和 traceroute，因此需要访问本地网络。")
set(failures "")
foreach(check IN LISTS checks)
  string(REPLACE "|" ";" fields "${check}")
  list(GET fields 0 key)
  list(GET fields 1 element)
  list(LENGTH fields n)
  set(value "")
  if(n GREATER 2)
    list(GET fields 2 value)
  endif()
  set(xpath "/plist/dict/key[.='${key}']/following-sibling::*[1][self::${element}]")
  if(NOT value STREQUAL "")
    set(xpath "${xpath}[.='${value}']")
  endif()
  # Exactly one such key, and its value as wanted.
  execute_process(
    COMMAND "${XMLLINT}" --xpath "count(/plist/dict/key[.='${key}']) = 1 and boolean(${xpath})" "${PLIST}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT out STREQUAL "true")
    string(APPEND failures "  ${key}: want <${element}>${value}</${element}> (xmllint said '${out}' ${err})\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "Info.plist ${PLIST}:\n${failures}")
endif()
message(STATUS "Info.plist checks passed")
