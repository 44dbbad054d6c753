# The Debian package of the programs, the systemd unit and its environment
# file: `cpack -G DEB` in a build directory (scripts/package.sh configures one
# for it). The run-time libraries come from dpkg-shlibdeps; the outside
# programs the node starts are named here.
set(VESPERIN_PACKAGE_CONTACT "vesperin developers <vesperin@example.org>" CACHE STRING
    "Maintainer of the Debian package: a name and an address")

set(CPACK_PACKAGE_NAME vesperin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VESPERIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice node for the R1 humanoid robot")
set(CPACK_PACKAGE_DESCRIPTION
    "talvane holds a spoken conversation on the robot: it listens to the robot's\n\
microphone stream, has whisper.cpp's whisper-cli transcribe an utterance,\n\
asks a chat-completions server for a reply, speaks it with piper and plays it\n\
on the robot. earwick records the microphone stream to check that it arrives;\n\
rillet sends an audio file or a live microphone into the stream; purl shows\n\
what the node's detector hears, live or from a recording, and draws it. The\n\
systemd unit talvane@.service runs the node sandboxed, one instance per\n\
network interface.")
set(CPACK_GENERATOR DEB)
# Installed with DESTDIR under the final prefix, so the paths written into the
# unit and its launcher are those of the installed package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg converts the synthesised speech; piper runs on python3 (in a
# virtual environment made with python3-venv); whisper.cpp and piper
# themselves are not in Debian.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-venv")
# The environment file holds the robot's settings: dpkg keeps a changed one.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(VESPERIN_INSTALL_SYSTEMD_UNIT)
  set(vesperin_conffiles "${CMAKE_CURRENT_BINARY_DIR}/package/conffiles")
  file(WRITE "${vesperin_conffiles}" "/etc/default/talvane\n")
  # The maintainer scripts of the units: daemon-reload after install and
  # removal, the instances stopped on removal, systemd's state purged.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${vesperin_conffiles}"
      ${PROJECT_SOURCE_DIR}/scripts/debian/postinst ${PROJECT_SOURCE_DIR}/scripts/debian/prerm
      ${PROJECT_SOURCE_DIR}/scripts/debian/postrm)
endif()

# The package's documentation: the copyright file and the changelog that
# Debian's tools expect, compressed as they expect it (gzip -9, no name or
# time stamp inside).
set(vesperin_changelog "${CMAKE_CURRENT_BINARY_DIR}/package/changelog")
configure_file(${PROJECT_SOURCE_DIR}/scripts/debian/changelog.in "${vesperin_changelog}" @ONLY)
execute_process(COMMAND gzip -9 -n -f -k "${vesperin_changelog}" RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${vesperin_changelog}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/scripts/debian/copyright "${vesperin_changelog}.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides for the installed programs, under docs/ beside the front page
# as in the source tree, so the names the environment file, the units and
# the pages give (docs/settings.md, ...) and the guides' links between each
# other hold there too; and a manual page for each program.
file(GLOB VESPERIN_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.svg)
list(FILTER VESPERIN_GUIDES EXCLUDE REGEX "/code-map\\.md$")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${VESPERIN_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The load balancer's configuration for several recognition servers, as an
# example to append to haproxy's own (docs/fleet.md).
install(FILES ${PROJECT_SOURCE_DIR}/scripts/fleet/haproxy-whisper.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
include(CPack)
