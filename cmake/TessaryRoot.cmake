# Staging the default system root.
#
# The build assembles a complete system root under TESSARY_STAGED_ROOT (build/root); `cmake --install`
# copies it to <prefix>/share/lodrin/root, the root that lodrin::paths uses when LODRIN_ROOT is unset.
# Every piece of the root is copied by a staging step that the ALL target `tessary_root` depends on.
#
# Files land with mode 0644 (0755 for executables and shared libraries) and folders with 0755, whatever
# the umask of the person building: the trust check of lodrin::security accepts content under
# "/System" only when nobody but its owner can write it.
#
# Functions (DEST is a Lodrin path inside the root, e.g. "/System/Library/PreferencePanes/X.prefPane"):
#
#   tessary_stage_directory(SRC DEST)
#       Copies the contents of the folder SRC (recursively) into DEST.
#   tessary_stage_files(DEST FILES f... [EXECUTABLE])
#       Copies the files into the folder DEST (0755 with EXECUTABLE, else 0644).
#   tessary_stage_target(TARGET DEST [NAME file-name])
#       Copies the file that a target builds (an executable or a library) into the folder DEST, under
#       NAME when given, with mode 0755. Staged again whenever the target is rebuilt.
#   tessary_stage_shared_executable(SOURCE DESTS... [DEPENDS targets...])
#       Stages one executable at several places (Lodrin file paths) as hard links of one file, so that
#       the processes started from them share its pages.
#
# `cmake --install` keeps the hard links of the staged root.
#
# Sources are staged again at every build, so edits show up without re-running CMake; a file removed
# from the sources stays in the staged root until build/root is deleted.
#
# This file is also its own copying script: `cmake -DSRC=.. -DDEST=.. -DMODE=.. -P TessaryRoot.cmake`.

if(CMAKE_SCRIPT_MODE_FILE)
  # A script run by itself starts without the project's policies.
  cmake_policy(VERSION 3.25)
  if(MODE STREQUAL "mirror-links")
    # Links the files of the tree DEST as the files of the tree SRC are linked: DEST is a copy of SRC
    # that lost them (an installed copy of the staged root).
    execute_process(COMMAND find "${SRC}" -type f -links +1 -printf "%i %P\\n"
      OUTPUT_VARIABLE _found RESULT_VARIABLE _failed)
    if(_failed)
      message(FATAL_ERROR "cannot list the hard links of ${SRC}")
    endif()
    string(REPLACE "\n" ";" _found "${_found}")
    list(REMOVE_ITEM _found "")
    list(SORT _found)
    set(_inode "")
    foreach(_line IN LISTS _found)
      string(REGEX MATCH "^([0-9]+) (.*)$" _ "${_line}")
      if(NOT CMAKE_MATCH_1 STREQUAL _inode)
        set(_inode "${CMAKE_MATCH_1}")
        set(_first "${DEST}/${CMAKE_MATCH_2}")
      elseif(EXISTS "${_first}")
        file(CREATE_LINK "${_first}" "${DEST}/${CMAKE_MATCH_2}.linking")
        file(RENAME "${DEST}/${CMAKE_MATCH_2}.linking" "${DEST}/${CMAKE_MATCH_2}")
        file(REMOVE "${DEST}/${CMAKE_MATCH_2}.linking")
      endif()
    endforeach()
    return()
  endif()
  # MODE: "directory" (SRC is a folder), "files" or "executables" (SRC is a ;-list, escaped as |), or
  # "shared" (SRC is one executable, DEST a ;-list of file paths, escaped as |).
  # ROOT: the staged root, whose folders down to DEST are given mode 0755.
  # EXCLUDE: in "directory" mode, paths relative to SRC (escaped as |) that are not copied.
  if(MODE STREQUAL "shared")
    string(REPLACE "|" ";" _dests "${DEST}")
    list(GET _dests 0 _first)
    get_filename_component(_folder "${_first}" DIRECTORY)
    file(MAKE_DIRECTORY "${_folder}")
    # The first place gets a copy, through a temporary name and a rename (a running process never sees
    # half a file), unless it holds the same already; the others become hard links of it.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SRC}" "${_first}" RESULT_VARIABLE _differs)
    if(_differs)
      configure_file("${SRC}" "${_first}.staging" COPYONLY)
      file(CHMOD "${_first}.staging" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
      file(RENAME "${_first}.staging" "${_first}")
    endif()
    list(REMOVE_AT _dests 0)
    foreach(_d IN LISTS _dests)
      get_filename_component(_folder "${_d}" DIRECTORY)
      file(MAKE_DIRECTORY "${_folder}")
      file(CREATE_LINK "${_first}" "${_d}.linking")
      # Renaming a link over another link of the same file changes nothing and leaves the new name.
      file(RENAME "${_d}.linking" "${_d}")
      file(REMOVE "${_d}.linking")
    endforeach()
    return()
  endif()
  set(_dirs OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(_files OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MAKE_DIRECTORY "${DEST}")
  # Every folder from the root down to DEST.
  file(RELATIVE_PATH _rel "${ROOT}" "${DEST}")
  set(_path "${ROOT}")
  file(CHMOD "${_path}" PERMISSIONS ${_dirs})
  if(_rel)
    string(REPLACE "/" ";" _parts "${_rel}")
    foreach(_p IN LISTS _parts)
      set(_path "${_path}/${_p}")
      file(CHMOD "${_path}" PERMISSIONS ${_dirs})
    endforeach()
  endif()
  if(MODE STREQUAL "directory")
    # Executable bits of the sources are kept (scripts), write bits for group and others never.
    file(GLOB_RECURSE _entries LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
    if(EXCLUDE)
      string(REPLACE "|" ";" _excluded "${EXCLUDE}")
      list(REMOVE_ITEM _entries ${_excluded})
    endif()
    list(SORT _entries)
    foreach(_e IN LISTS _entries)
      if(IS_DIRECTORY "${SRC}/${_e}")
        file(MAKE_DIRECTORY "${DEST}/${_e}")
        file(CHMOD "${DEST}/${_e}" PERMISSIONS ${_dirs})
      else()
        get_filename_component(_sub "${_e}" DIRECTORY)
        execute_process(COMMAND test -x "${SRC}/${_e}" RESULT_VARIABLE _notExec)
        if(_notExec)
          set(_perm ${_files})
        else()
          set(_perm ${_dirs})
        endif()
        file(COPY "${SRC}/${_e}" DESTINATION "${DEST}/${_sub}" FILE_PERMISSIONS ${_perm})
      endif()
    endforeach()
  else()
    string(REPLACE "|" ";" _srcs "${SRC}")
    if(MODE STREQUAL "executables")
      set(_perm ${_dirs})
    else()
      set(_perm ${_files})
    endif()
    foreach(_f IN LISTS _srcs)
      get_filename_component(_n "${_f}" NAME)
      if(NAME_AS)
        set(_n "${NAME_AS}")
      endif()
      # An unchanged file is left as it is (its time too), so a second build stages nothing new.
      if(EXISTS "${DEST}/${_n}")
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${_f}" "${DEST}/${_n}" RESULT_VARIABLE _differs)
        if(NOT _differs)
          file(CHMOD "${DEST}/${_n}" PERMISSIONS ${_perm})
          continue()
        endif()
      endif()
      # Through a temporary name and a rename, so a running process never sees half a library.
      configure_file("${_f}" "${DEST}/.${_n}.staging" COPYONLY)
      file(CHMOD "${DEST}/.${_n}.staging" PERMISSIONS ${_perm})
      file(RENAME "${DEST}/.${_n}.staging" "${DEST}/${_n}")
    endforeach()
  endif()
  return()
endif()

include_guard(GLOBAL)

# The ALL target that stages the whole root; every staging step becomes one of its dependencies.
function(_tessary_root_target)
  # This file, which the staging steps run as their copying script.
  set(TESSARY_ROOT_SCRIPT "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" PARENT_SCOPE)
  if(NOT TARGET tessary_root)
    add_custom_target(tessary_root ALL COMMENT "Staged system root: ${TESSARY_STAGED_ROOT}")
    # Files keep the modes staging gave them whatever the umask of the one who built; folders get 0755.
    tessary_install_directories(share/lodrin/root)
    install(DIRECTORY "${TESSARY_STAGED_ROOT}/" DESTINATION share/lodrin/root USE_SOURCE_PERMISSIONS
      DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    # The copy above makes a file of every hard link: link them again as in the staged root.
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DMODE=mirror-links \"-DSRC=${TESSARY_STAGED_ROOT}\"
      \"-DDEST=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/lodrin/root\" -P \"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\"
      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"cannot link the installed root's shared files\")
      endif()")
  endif()
endfunction()

# A unique name for one staging step.
function(_tessary_stage_step_name out dest)
  string(MAKE_C_IDENTIFIER "${dest}" id)
  string(MD5 hash "${dest}|${CMAKE_CURRENT_SOURCE_DIR}|${ARGN}")
  string(SUBSTRING "${hash}" 0 8 hash)
  set(${out} "tessary_stage${id}_${hash}" PARENT_SCOPE)
endfunction()

function(_tessary_check_dest dest)
  if(NOT dest MATCHES "^/" OR dest MATCHES "(^|/)\\.\\.(/|$)")
    message(FATAL_ERROR "Staging destination must be an absolute Lodrin path without '..': ${dest}")
  endif()
endfunction()

function(tessary_stage_directory src dest)
  _tessary_check_dest("${dest}")
  _tessary_root_target()
  get_filename_component(src "${src}" ABSOLUTE)
  _tessary_stage_step_name(step "${dest}" "${src}")
  file(GLOB_RECURSE deps CONFIGURE_DEPENDS "${src}/*")
  add_custom_target(${step}
    COMMAND ${CMAKE_COMMAND} -DMODE=directory "-DSRC=${src}" "-DDEST=${TESSARY_STAGED_ROOT}${dest}"
            "-DROOT=${TESSARY_STAGED_ROOT}" -P "${TESSARY_ROOT_SCRIPT}"
    DEPENDS ${deps}
    VERBATIM)
  add_dependencies(tessary_root ${step})
endfunction()

function(tessary_stage_files dest)
  cmake_parse_arguments(S "EXECUTABLE" "" "FILES" ${ARGN})
  _tessary_check_dest("${dest}")
  _tessary_root_target()
  set(abs "")
  foreach(f IN LISTS S_FILES)
    get_filename_component(f "${f}" ABSOLUTE)
    list(APPEND abs "${f}")
  endforeach()
  _tessary_stage_step_name(step "${dest}" "${abs}")
  list(JOIN abs "|" joined)
  if(S_EXECUTABLE)
    set(mode executables)
  else()
    set(mode files)
  endif()
  add_custom_target(${step}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} "-DSRC=${joined}" "-DDEST=${TESSARY_STAGED_ROOT}${dest}"
            "-DROOT=${TESSARY_STAGED_ROOT}" -P "${TESSARY_ROOT_SCRIPT}"
    DEPENDS ${abs}
    VERBATIM)
  add_dependencies(tessary_root ${step})
endfunction()

function(tessary_stage_shared_executable source)
  cmake_parse_arguments(S "" "" "DESTS;DEPENDS" ${ARGN})
  _tessary_root_target()
  set(dests "")
  foreach(d IN LISTS S_DESTS)
    _tessary_check_dest("${d}")
    list(APPEND dests "${TESSARY_STAGED_ROOT}${d}")
  endforeach()
  list(JOIN dests "|" joined)
  _tessary_stage_step_name(step "shared" "${source}")
  add_custom_target(${step}
    COMMAND ${CMAKE_COMMAND} -DMODE=shared "-DSRC=${source}" "-DDEST=${joined}" -P "${TESSARY_ROOT_SCRIPT}"
    DEPENDS "${source}"
    VERBATIM)
  if(S_DEPENDS)
    add_dependencies(${step} ${S_DEPENDS})
  endif()
  add_dependencies(tessary_root ${step})
endfunction()

function(tessary_stage_target target dest)
  cmake_parse_arguments(S "" "NAME" "" ${ARGN})
  _tessary_check_dest("${dest}")
  _tessary_root_target()
  _tessary_stage_step_name(step "${dest}" "${target}")
  if(S_NAME)
    set(nameArg "-DNAME_AS=${S_NAME}")
  else()
    set(nameArg "-DNAME_AS=")
  endif()
  add_custom_target(${step}
    COMMAND ${CMAKE_COMMAND} -DMODE=executables "-DSRC=$<TARGET_FILE:${target}>"
            "-DDEST=${TESSARY_STAGED_ROOT}${dest}" "-DROOT=${TESSARY_STAGED_ROOT}" ${nameArg}
            -P "${TESSARY_ROOT_SCRIPT}"
    DEPENDS ${target}
    VERBATIM)
  add_dependencies(tessary_root ${step})
endfunction()
