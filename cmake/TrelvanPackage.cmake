# A Debian package of whatever was built: `cpack -G DEB` in the build folder (scripts/package).
set(CPACK_PACKAGE_NAME trelvan)
set(CPACK_PACKAGE_VENDOR "Trelvan developers")
set(CPACK_PACKAGE_CONTACT "Trelvan developers <trelvan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy and compare PC diskettes and diskette images")
set(CPACK_PACKAGE_DESCRIPTION
  "Trelvan copies and compares PC diskettes with a FAT12 file system (360K to 1.44M, DMF)
and their image files. One read puts a whole diskette into memory; from there it is written to
any number of diskettes (formatting and converting between paired media where needed), compared
with a diskette, or saved to an image file. It knows the FAT: an unreadable sector is judged by
its cluster, and Fast mode moves only the tracks that hold data. It works with the Linux floppy
driver, USB floppy drives and virtual diskettes; it rescues failing diskettes (with a ddrescue
map) and archives boxes of them, and reads ImageDisk, Teledisk, CopyQM and other archival
image files, also inside zip, gzip and xz files. The package holds the desktop program trelvan
(when built with Qt), the command-line program trelvan-cli and the virtual-diskette tool
trelvan-vdisk.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends come from the libraries the programs link (the Qt 6 runtime among them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mtools, dosfstools")
set(CPACK_STRIP_FILES ON)
include(CPack)
