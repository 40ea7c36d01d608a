# Debian package of what `cmake --install` puts in place: `cpack -G DEB` in
# the build folder (or `cmake --build <build> --target package`).
set(CPACK_PACKAGE_NAME "kornwick")
set(CPACK_PACKAGE_VENDOR "kornwick project")
set(CPACK_PACKAGE_CONTACT "kornwick project <kornwick@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "AT90S1200/AT90S2313 programmer for a parallel-port adapter, with an emulator")
set(CPACK_PACKAGE_DESCRIPTION
    "kornwick writes and verifies the flash and EEPROM of Atmel AT90S1200 and AT90S2313
chips through a serial-programming adapter on a parallel port (Linux ppdev),
erases them, sets their lock bits and reads their signature. quorvale creates
its settings file and checks it with the adapter's LED. at90s-emu runs either
program against an emulated chip and adapter.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "kornwick")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/kornwick")
# The programs need only the C and C++ runtime libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
