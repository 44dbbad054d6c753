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
file(GLOB VESPERIN_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.svg
     ${PROJECT_SOURCE_DIR}/docs/*.png)
list(FILTER VESPERIN_GUIDES EXCLUDE REGEX "/code-map\\.md$")
# What the package installs of the source tree, by the path in it.
set(vesperin_installed_docs README.md)
foreach(guide IN LISTS VESPERIN_GUIDES)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${guide}")
  list(APPEND vesperin_installed_docs "${relative}")
endforeach()

# vesperin_installed_copy(SOURCE OUT): writes to OUT the copy of the
# Markdown file SOURCE that the package installs. A relative link to a file
# the package installs stays a link; one to a file it does not install (a
# README of the source tree, the map of the code) becomes plain text naming
# that file in the source tree, so no installed link leads nowhere.
function(vesperin_installed_copy source out)
  file(READ "${source}" text)
  get_filename_component(source_dir "${source}" DIRECTORY)
  set(result "")
  set(link_pattern "\\[([^]]*)\\]\\(([^)]*)\\)")
  while(text MATCHES "${link_pattern}")
    set(whole "${CMAKE_MATCH_0}")
    set(label "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    string(FIND "${text}" "${whole}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(LENGTH "${whole}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 text)
    string(APPEND result "${before}")
    string(REGEX REPLACE "#.*$" "" path "${target}")
    if(path STREQUAL "" OR target MATCHES "^[a-z]+:")
      string(APPEND result "${whole}")
      continue()
    endif()
    get_filename_component(absolute "${source_dir}/${path}" ABSOLUTE)
    file(RELATIVE_PATH in_tree "${PROJECT_SOURCE_DIR}" "${absolute}")
    if(in_tree IN_LIST vesperin_installed_docs)
      string(APPEND result "${whole}")
    else()
      get_filename_component(file_name "${in_tree}" NAME)
      if(label STREQUAL in_tree OR label STREQUAL file_name)
        string(APPEND result "`${in_tree}` in the source tree")
      else()
        string(APPEND result "${label} (`${in_tree}` in the source tree)")
      endif()
    endif()
  endwhile()
  string(APPEND result "${text}")
  file(WRITE "${out}" "${result}")
endfunction()

set(vesperin_doc_copies "${CMAKE_CURRENT_BINARY_DIR}/package/doc")
set(vesperin_installed_guides)
foreach(guide IN LISTS VESPERIN_GUIDES)
  get_filename_component(name "${guide}" NAME)
  if(name MATCHES "\\.md$")
    vesperin_installed_copy("${guide}" "${vesperin_doc_copies}/docs/${name}")
    list(APPEND vesperin_installed_guides "${vesperin_doc_copies}/docs/${name}")
  else()
    list(APPEND vesperin_installed_guides "${guide}")
  endif()
endforeach()
vesperin_installed_copy("${PROJECT_SOURCE_DIR}/README.md" "${vesperin_doc_copies}/README.md")
# The copies follow their guides: an edited guide configures the build anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VESPERIN_GUIDES}
             "${PROJECT_SOURCE_DIR}/README.md")
install(FILES "${vesperin_doc_copies}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${vesperin_installed_guides} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The load balancer's configuration for several recognition servers, as an
# example to append to haproxy's own (docs/fleet.md).
install(FILES ${PROJECT_SOURCE_DIR}/scripts/fleet/haproxy-whisper.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
include(CPack)
