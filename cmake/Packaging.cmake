# Debian package of the installed programs, built with `cpack -G DEB`.
