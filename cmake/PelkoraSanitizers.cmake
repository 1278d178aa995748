# SPDX-License-Identifier: Apache-2.0
# Sanitizers apply to every target of the build, so that instrumented and
# uninstrumented code never mix inside the project.
if(PELKORA_SANITIZE)
  set(_san_flags -fsanitize=${PELKORA_SANITIZE} -fno-omit-frame-pointer)
  if(PELKORA_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()
