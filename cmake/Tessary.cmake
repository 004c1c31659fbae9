# Small helpers shared by every CMakeLists.txt of the project.
include(GNUInstallDirs)

# Install code (for install(CODE)) that sets CMAKE_INSTALL_FULL_BINDIR, _LIBEXECDIR and _DATADIR from the
# prefix given to cmake --install (CMake's own variables hold the configured prefix's folders) and defines
# the install helpers of TessaryInstallFile.cmake: tessary_install_configured(), which writes a file that
# names installed paths straight to its place, tessary_install_make_directory() and
# tessary_install_update_cache().
set(TESSARY_INSTALL_DIRS_CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/TessaryInstallFile.cmake\")
  set(TESSARY_INSTALL_MESSAGE \"${CMAKE_INSTALL_MESSAGE}\")")
foreach(dir BINDIR LIBEXECDIR DATADIR)
  string(APPEND TESSARY_INSTALL_DIRS_CODE "
  set(CMAKE_INSTALL_FULL_${dir} \"${CMAKE_INSTALL_${dir}}\")
  if(NOT IS_ABSOLUTE \"\${CMAKE_INSTALL_FULL_${dir}}\")
    set(CMAKE_INSTALL_FULL_${dir} \"\${CMAKE_INSTALL_PREFIX}/\${CMAKE_INSTALL_FULL_${dir}}\")
  endif()")
endforeach()

# tessary_install_directories([COMPONENT name] folder...): install code, run before the install rules
# that follow it, that makes the folders (relative ones under the prefix) with mode 0755 whatever the
# installer's umask, and leaves those that exist as they are. CMake's rules make the folders they install
# into as the umask has it (0700 under umask 077, for nobody but the installer to enter): every folder
# they install into is named here first.
function(tessary_install_directories)
  cmake_parse_arguments(D "" "COMPONENT" "" ${ARGN})
  set(code "${TESSARY_INSTALL_DIRS_CODE}")
  foreach(folder IN LISTS D_UNPARSED_ARGUMENTS)
    string(APPEND code "\n  tessary_install_make_directory(\"${folder}\")")
  endforeach()
  if(D_COMPONENT)
    install(CODE "${code}" COMPONENT ${D_COMPONENT})
  else()
    install(CODE "${code}")
  endif()
endfunction()

# tessary_add_subdirs(dir...): add each sub-directory that has a CMakeLists.txt.
function(tessary_add_subdirs)
  foreach(d IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt")
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# tessary_add_test(NAME name SOURCES ... LIBS ... [TIMEOUT seconds] [LABELS ...] [WHOLE])
# Builds one GoogleTest binary with the shared test main (one QApplication, offscreen, and the
# environment variables TESSARY_SOURCE_DIR and TESSARY_BINARY_DIR set) and registers its tests with CTest.
# CTest runs each test in a process of its own; WHOLE also runs the binary whole (test "name.Whole"), its
# tests one after another in one process as a developer runs it, for a binary whose tests share what a
# process keeps (objects deleted later, the application's shared objects).
function(tessary_add_test)
  cmake_parse_arguments(T "WHOLE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tessary_test_support ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${_properties})
  if(T_WHOLE)
    add_test(NAME ${T_NAME}.Whole COMMAND ${T_NAME})
    set_tests_properties(${T_NAME}.Whole PROPERTIES ${_properties})
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/TessaryRoot.cmake)
