# Install code's helper (included by TESSARY_INSTALL_DIRS_CODE): a file whose text names installed paths,
# written at install time for the prefix given to cmake --install.
#
#   tessary_install_configured(TEMPLATE FOLDER NAME)
#       Writes the template, its @VARIABLES@ replaced from the install code's variables, as NAME in the
#       absolute FOLDER (under DESTDIR), straight to its place: nothing goes into the build folder, which
#       may belong to another user than the one installing and serves installs into several prefixes at
#       once. As file(INSTALL) does, the file gets mode 0644, is announced ("Installing:", or
#       "Up-to-date:" when it holds that text already) as the configured CMAKE_INSTALL_MESSAGE says
#       (passed on as TESSARY_INSTALL_MESSAGE), and is recorded in the install manifest.

function(tessary_install_configured template folder name)
  file(READ "${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  set(file "$ENV{DESTDIR}${folder}/${name}")
  set(state "Up-to-date")
  if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
    file(READ "${file}" installed)
  endif()
  if(NOT DEFINED installed OR NOT installed STREQUAL text)
    set(state "Installing")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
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
