# SPDX-License-Identifier: Apache-2.0
# What pelkora-service needs from the compiler, checked before anything of it
# is built, with a message that says what to install.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET ON)
# Asio's C++20 coroutines. Apple's libc++ before Xcode 14 has only
# <experimental/coroutine>.
check_cxx_source_compiles("
#include <coroutine>
int main() { std::coroutine_handle<> h; return h ? 1 : 0; }
" PELKORA_HAVE_COROUTINE)
unset(CMAKE_REQUIRED_QUIET)
if(NOT PELKORA_HAVE_COROUTINE)
  if(APPLE)
    message(FATAL_ERROR "Xcode 14 or later is needed to build: pelkora-service needs <coroutine>, "
                        "which the C++ library of this Xcode lacks (it has only <experimental/coroutine>). "
                        "Xcode 14 runs on macOS 12.5 or later; the app it builds still runs on macOS 11.")
  else()
    message(FATAL_ERROR "pelkora-service needs a C++20 library with <coroutine> (GCC 10, clang 14 or later)")
  endif()
endif()
