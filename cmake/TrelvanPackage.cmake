# Debian packages of whatever was built, one per component: trelvan-cli (the command-line
# programs, no Qt) and trelvan (the desktop program). `cpack -G DEB` in the build folder
# (scripts/package, which also sets the maintainer).
set(CPACK_PACKAGE_NAME trelvan)
set(CPACK_PACKAGE_VENDOR "Trelvan developers")
set(TRELVAN_MAINTAINER "Trelvan developers <trelvan@example.org>" CACHE STRING
  "The packages' Maintainer field")
set(CPACK_PACKAGE_CONTACT "${TRELVAN_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own summary line (CPack indents the rest); CPack prepends the project's
# summary to it unless this one is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TRELVAN_WITH_QT)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE trelvan)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends come from the libraries each package's programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME trelvan-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "mtools, dosfstools")
set(CPACK_DEBIAN_CLI_DESCRIPTION "copy and compare PC diskettes and diskette images
Trelvan copies and compares PC diskettes with a FAT12 file system (360K to
1.44M, DMF) and their image files. One read puts a whole diskette into memory;
from there it is written to any number of diskettes (formatting and converting
between paired media where needed), compared with a diskette, or saved to an
image file. It knows the FAT: an unreadable sector is judged by its cluster,
and Fast mode moves only the tracks that hold data.

It works with the Linux floppy driver, USB floppy drives and virtual
diskettes; it rescues failing diskettes (with a ddrescue map) and archives
boxes of them, and reads ImageDisk, Teledisk, CopyQM and other archival image
files, also inside zip, gzip and xz files.

This package holds the command-line program trelvan-cli, the virtual-diskette
tool trelvan-vdisk, and a udev rule that lets the user at the seat use the
diskette drives and keeps automounters off them.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME trelvan)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION otherosfs)
# The box window runs trelvan-cli archive, and the package brings the udev rule that opens the
# drives to the desktop's user.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "trelvan-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "copy and compare PC diskettes (desktop program)
Trelvan copies and compares PC diskettes with a FAT12 file system (360K to
1.44M, DMF) and their image files. One read puts a whole diskette into memory;
from there it is written to any number of diskettes, compared with a diskette,
or saved to an image file.

This package holds the desktop program trelvan (Qt 6): a window with the
drives, the job's progress over the diskette's tracks, and the files read.
File managers offer it for diskette images. The command-line programs are in
the package trelvan-cli.")
include(CPack)
