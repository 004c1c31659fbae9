# Install code's helpers (included by TESSARY_INSTALL_DIRS_CODE). What an installation holds is used by
# every user of the machine, whatever the umask of the one who installs (an administrator's is often 077,
# and sudo keeps it): the folders an install makes get mode 0755 and its files 0644 (0755 for programs).
# Folders that were there before are left as they are.
#
#   tessary_install_make_directory(FOLDER)
#       Makes FOLDER (under DESTDIR; a relative one under the prefix) and each missing folder above it,
#       every one it makes with mode 0755. CMake's own install rules make theirs as the umask has it, so
#       each folder they install into is made by this first (tessary_install_directories()).
#
#   tessary_install_configured(TEMPLATE FOLDER NAME [FORMAT dbus-service|xml])
#       Writes a file whose text names installed paths, at install time for the prefix given to
#       cmake --install: the template, its @VARIABLES@ replaced from the install code's variables, as NAME
#       in the absolute FOLDER (under DESTDIR), straight to its place: nothing goes into the build folder,
#       which may belong to another user than the one installing and serves installs into several
#       prefixes at once. FORMAT says how each value is written into the text so that the file's reader
#       takes it as it is, whatever characters the prefix holds:
#         dbus-service  inside double quotes of the Exec line of a D-Bus service file
#                       (Exec="@CMAKE_INSTALL_FULL_BINDIR@/program" --option);
#         xml           as the text of an XML element.
#       As file(INSTALL) does, the file gets mode 0644, is announced ("Installing:", or "Up-to-date:" when
#       it holds that text already) as the configured CMAKE_INSTALL_MESSAGE says (passed on as
#       TESSARY_INSTALL_MESSAGE), and is recorded in the install manifest.
#
#   tessary_install_update_cache(PROGRAM ARGS...)
#       Runs a program that rewrites the desktop's caches shared by every application (the MIME database,
#       the applications' cache of types) with umask 022, so that they stay readable by every user.

function(tessary_install_make_directory folder)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  cmake_path(SET path NORMALIZE "$ENV{DESTDIR}${folder}")
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(missing "")
  while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    list(PREPEND missing "${path}")
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
  foreach(path IN LISTS missing)
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()

# The value as FORMAT writes it (tessary_install_configured()).
function(_tessary_install_escaped format file value out)
  # No reader of these files takes a control character for itself: a prefix holding one is refused.
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(FIND "${value}" "${character}" at)
    if(at GREATER_EQUAL 0)
      message(FATAL_ERROR "${file} cannot name \"${value}\": it holds a control character")
    endif()
  endforeach()
  if(format STREQUAL "dbus-service")
    # dbus-daemon splits the Exec line as a shell would, without expanding anything: inside double
    # quotes a backslash escapes " \ $ and `. The line is a key file's value first, whose only escape
    # that a path needs is \\ for a backslash.
    foreach(character "\\" "\"" "$" "`")
      string(REPLACE "${character}" "\\${character}" value "${value}")
    endforeach()
    string(REPLACE "\\" "\\\\" value "${value}")
  elseif(format STREQUAL "xml")
    string(REPLACE "&" "&amp;" value "${value}")
    string(REPLACE "<" "&lt;" value "${value}")
    string(REPLACE ">" "&gt;" value "${value}")
    string(REPLACE "\"" "&quot;" value "${value}")
    string(REPLACE "'" "&apos;" value "${value}")
  elseif(format)
    message(FATAL_ERROR "tessary_install_configured: unknown FORMAT ${format}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(tessary_install_configured template folder name)
  cmake_parse_arguments(C "" "FORMAT" "" ${ARGN})
  set(file "$ENV{DESTDIR}${folder}/${name}")
  file(READ "${template}" text)
  # Each value the template names, written as its format needs (in this function's scope only).
  string(REGEX MATCHALL "@[A-Za-z0-9_]+@" references "${text}")
  list(REMOVE_DUPLICATES references)
  foreach(reference IN LISTS references)
    string(REGEX REPLACE "^@(.*)@$" "\\1" variable "${reference}")
    _tessary_install_escaped("${C_FORMAT}" "${folder}/${name}" "${${variable}}" "${variable}")
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
  set(state "Up-to-date")
  if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
    file(READ "${file}" installed)
  endif()
  if(NOT DEFINED installed OR NOT installed STREQUAL text)
    set(state "Installing")
    tessary_install_make_directory("${folder}")
    file(REMOVE "${file}")
    file(WRITE "${file}" "${text}")
  endif()
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(NOT TESSARY_INSTALL_MESSAGE STREQUAL "NEVER"
      AND NOT (TESSARY_INSTALL_MESSAGE STREQUAL "LAZY" AND state STREQUAL "Up-to-date"))
    message(STATUS "${state}: ${file}")
  endif()
  # The manifest names the installed place, without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/${name}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

function(tessary_install_update_cache program)
  execute_process(COMMAND sh -c "umask 022 && exec \"$0\" \"$@\"" "${program}" ${ARGN})
endfunction()
