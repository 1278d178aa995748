# SPDX-License-Identifier: Apache-2.0
# pelkora_warnings(target): the project's warning set for one target.
function(pelkora_warnings target)
  set(cxx_flags -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
                -Wnull-dereference -Wimplicit-fallthrough)
  set(objcxx_flags -Wall -Wextra -Wshadow -Wno-unused-parameter)
  if(PELKORA_WERROR)
    list(APPEND cxx_flags -Werror)
    list(APPEND objcxx_flags -Werror)
  endif()
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${cxx_flags}>"
    "$<$<COMPILE_LANGUAGE:OBJCXX>:${objcxx_flags}>")
endfunction()
