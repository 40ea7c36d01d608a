# SPDX-License-Identifier: MIT
# Debian package of what `cmake --install` puts in place: `cpack -G DEB` in
# the build folder (or `cmake --build <build> --target package`). The files
# only the package carries (changelog.Debian.gz) come from packaging/, with the
# maintainer and the Debian revision (cache variables KORNWICK_PACKAGE_*).
set(CPACK_PACKAGE_NAME "kornwick")
set(CPACK_PACKAGE_VENDOR "the kornwick authors")
set(CPACK_PACKAGE_CONTACT "${KORNWICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "kornwick")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The synopsis and the long description, as Debian's control file wants
# them: a synopsis under 80 characters without the package name or a full
# stop, and paragraphs of lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "programmer for Atmel AT90S1200 and AT90S2313 via parallel port or GPIO")
set(CPACK_PACKAGE_DESCRIPTION
    "kornwick writes and verifies the flash and EEPROM of Atmel AT90S1200 and
AT90S2313 microcontrollers from Intel HEX files, erases them, sets their lock
bits and reads their signature, through a serial-programming adapter on a PC
parallel port (Linux ppdev) or on the GPIO lines of a board such as a
Raspberry Pi (the kernel's GPIO character device). quorvale measures the
machine, writes the settings file kornwick.ini and checks it by lighting the
adapter's LED.

at90s-emu runs either program, or any other, against an emulated chip and
adapter, on a parallel port or a GPIO chip, so that both can be tried
without hardware.")

set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KORNWICK_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORNWICK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS "${KORNWICK_PACKAGE_ONLY_SCRIPT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
