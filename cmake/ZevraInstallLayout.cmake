# Where `cmake --install` and the Debian package put things, relative to the
# prefix. zevra finds its modules from its own folder by these same paths, so
# any prefix works.
include(GNUInstallDirs)
# The native modules and the host library they resolve their system calls
# from are zevra's own, not libraries for other programs: a private folder.
set(ZEVRA_INSTALL_MODULE_DIR lib/zevra)
set(ZEVRA_INSTALL_WINDOWS_DIR ${CMAKE_INSTALL_DATADIR}/zevra/windows)
# The Windows modules the native build packs and installs, gathered with their
# SHA256SUMS from the Windows build folders.
set(ZEVRA_WINDOWS_MODULE_DIR ${CMAKE_BINARY_DIR}/windows)
