# Warnings on for the project's own code only. They are errors only when asked
# (SHIFTOVER_WERROR, on in scripts/test.sh and the sanitizer stage): whoever builds with
# another compiler or build type is not stopped by a warning that one of them adds.
option(SHIFTOVER_WERROR "Treat warnings in the project's own code as errors" OFF)

function(shiftover_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(SHIFTOVER_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
    if(SHIFTOVER_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
