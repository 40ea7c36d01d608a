# SPDX-License-Identifier: MIT
# The fuzzing configuration: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. The project's code is instrumented for coverage;
# only the fuzz targets link the libFuzzer driver.
option(KORNWICK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(KORNWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORNWICK_FUZZ needs clang++ (configure with the preset 'fuzz')")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
