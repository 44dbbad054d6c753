# A manual page for each program, made at build time by help2man from the
# program's own --help and --version, so the page cannot drift from the
# usage; the other programs and the guides installed beside the package's
# documentation are named under SEE ALSO. Where help2man is missing the pages are left out, saying so. In a
# cross build the programs run under the build's emulator.
# Off in a build whose programs are compiled but not linked (the check of
# the robot build without the vendor's libraries).
option(VESPERIN_MAN_PAGES "Make and install a manual page for each program (needs help2man)" ON)
if(NOT VESPERIN_MAN_PAGES)
  return()
endif()
find_program(VESPERIN_HELP2MAN help2man)
if(NOT VESPERIN_HELP2MAN)
  message(STATUS "Manual pages: left out, help2man not found (scripts/install-deps.sh --build)")
  return()
endif()

# One line on what each program is for, the NAME section of its page.
set(vesperin_man_talvane "the voice node of the R1 humanoid robot")
set(vesperin_man_earwick "record the robot's microphone stream to check that it arrives")
set(vesperin_man_rillet "send an audio file or a live microphone into the robot's microphone stream")
set(vesperin_man_purl "show what the voice node's detector hears, live or from a recording")

set(vesperin_man_dir "${CMAKE_CURRENT_BINARY_DIR}/man")
set(vesperin_man_programs talvane earwick rillet purl)
# The installed guides, named under SEE ALSO on every page.
set(vesperin_guide_lines "")
foreach(guide IN LISTS VESPERIN_GUIDES)
  if(NOT guide MATCHES "\\.md$")
    continue()
  endif()
  get_filename_component(guide_name "${guide}" NAME)
  string(APPEND vesperin_guide_lines ".br\n.I ${CMAKE_INSTALL_FULL_DOCDIR}/docs/${guide_name}\n")
endforeach()
# SEE ALSO of each page (help2man's --include file): the other programs,
# then the front page and the guides the package installs.
foreach(program IN LISTS vesperin_man_programs)
  set(others ${vesperin_man_programs})
  list(REMOVE_ITEM others ${program})
  set(text "[SEE ALSO]\n")
  foreach(other IN LISTS others)
    string(APPEND text ".BR ${other} (1),\n")
  endforeach()
  string(APPEND text "and the guides installed with them:\n"
         ".br\n.I ${CMAKE_INSTALL_FULL_DOCDIR}/README.md\n${vesperin_guide_lines}")
  file(WRITE "${vesperin_man_dir}/${program}-see-also.h2m" "${text}")
endforeach()

# Each program is run by a small launcher that gives it its own name as
# argv[0], so the usage on the page reads as a user types it.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 vesperin_emulator_program)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " vesperin_emulator)
endif()
set(vesperin_man_pages)
foreach(program IN LISTS vesperin_man_programs)
  set(launcher "${vesperin_man_dir}/${program}")
  if(CMAKE_CROSSCOMPILING_EMULATOR AND vesperin_emulator_program MATCHES "qemu-")
    file(GENERATE OUTPUT "${launcher}"
         CONTENT "exec ${vesperin_emulator} -0 ${program} '$<TARGET_FILE:${program}>' \"$@\"\n")
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    file(GENERATE OUTPUT "${launcher}"
         CONTENT "exec ${vesperin_emulator} '$<TARGET_FILE:${program}>' \"$@\"\n")
  else()
    file(GENERATE OUTPUT "${launcher}"
         CONTENT "exec -a ${program} '$<TARGET_FILE:${program}>' \"$@\"\n")
  endif()
  set(page "${vesperin_man_dir}/${program}.1")
  set(see_also "${vesperin_man_dir}/${program}-see-also.h2m")
  add_custom_command(
    OUTPUT "${page}.gz"
    COMMAND ${VESPERIN_HELP2MAN} --no-info "--name=${vesperin_man_${program}}"
      "--include=${see_also}" "--output=${page}" "bash ${launcher}"
    COMMAND gzip -9 -n -f "${page}"
    DEPENDS ${program} "${see_also}"
    COMMENT "Manual page of ${program}, from its --help"
    VERBATIM)
  list(APPEND vesperin_man_pages "${page}.gz")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${vesperin_man_pages})
install(FILES ${vesperin_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
