# SHIFTOVER_SANITIZE: "address,undefined" or "thread" (empty: none). Applied to every target
# of this project (libraries, programs, tests, the substitute server); the system's libraries
# are used as they are.
set(SHIFTOVER_SANITIZE "" CACHE STRING "Sanitizers for the project's own code: address,undefined or thread")

if(SHIFTOVER_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "SHIFTOVER_SANITIZE is for GCC and Clang builds")
  endif()
  string(REPLACE ";" "," _shiftover_sanitize "${SHIFTOVER_SANITIZE}")
  if(_shiftover_sanitize MATCHES "thread" AND _shiftover_sanitize MATCHES "address")
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined")
  endif()
  add_compile_options(-fsanitize=${_shiftover_sanitize} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_shiftover_sanitize})
  if(_shiftover_sanitize MATCHES "undefined")
    # Undefined behaviour ends the program instead of printing and going on.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # The sanitizers' checks confuse GCC's flow analysis into warnings that are not faults.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# SHIFTOVER_FUZZ: coverage for libFuzzer on every target of the project, and the fuzz targets
# built as libFuzzer programs (fuzz/). Clang only; usually with SHIFTOVER_SANITIZE as well.
option(SHIFTOVER_FUZZ "Build the fuzz targets as libFuzzer programs (Clang)" OFF)
if(SHIFTOVER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SHIFTOVER_FUZZ needs Clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
