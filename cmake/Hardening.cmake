# SPDX-License-Identifier: MIT
# Debian's hardening flags for the programs, the emulator and its front:
# what `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all
# (stack protector, _FORTIFY_SOURCE, full RELRO with BIND_NOW), and PIE for
# every executable. On in the default and release presets; off under the
# sanitizers and the fuzzer, which _FORTIFY_SOURCE does not suit. The flags
# come from dpkg-buildflags (package dpkg-dev) run in the source folder, so
# its -ffile-prefix-map keeps the build folder out of the binaries.
option(KORNWICK_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" OFF)

if(KORNWICK_HARDENING)
  find_program(KORNWICK_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT KORNWICK_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "KORNWICK_HARDENING needs dpkg-buildflags: apt-get install dpkg-dev")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KORNWICK_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(KORNWICK_HARDENING_${kind} ${flags})
  endforeach()
  # The build type chooses the optimisation and debug information.
  list(FILTER KORNWICK_HARDENING_CXXFLAGS EXCLUDE REGEX "^-O|^-g$")
  list(FILTER KORNWICK_HARDENING_CFLAGS EXCLUDE REGEX "^-O|^-g$")
  add_compile_options(${KORNWICK_HARDENING_CPPFLAGS}
                      "$<$<COMPILE_LANGUAGE:CXX>:${KORNWICK_HARDENING_CXXFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:C>:${KORNWICK_HARDENING_CFLAGS}>")
  add_link_options(${KORNWICK_HARDENING_LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
endif()
