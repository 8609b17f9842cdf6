# Helpers shared by every folder's CMakeLists.txt.

function(velunt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# velunt_add_library(<name> SOURCES ... [LIBS ...])
# Creates the library target velunt_<name> from the sources of the calling folder. The include
# root is src/, so headers are included as "core/channel.h", "pipeline/stt_event.h", ...
function(velunt_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(velunt_${name} STATIC ${ARG_SOURCES})
  target_include_directories(velunt_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(velunt_${name} PUBLIC ${ARG_LIBS})
  velunt_warnings(velunt_${name})
endfunction()

# velunt_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [X11] [PULSE])
# One GoogleTest executable, registered with CTest as a whole (its own main creates the
# QApplication, see tests/support/test_main.cpp). PULSE: it plays into or records from the shared
# test sound server, so CTest never runs two such executables at once (one would hear the other).
function(velunt_add_test name)
  cmake_parse_arguments(ARG "X11;PULSE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_X11)
    target_link_libraries(${name} PRIVATE velunt_test_support_x11 ${ARG_LIBS})
  else()
    target_link_libraries(${name} PRIVATE velunt_test_support ${ARG_LIBS})
  endif()
  velunt_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(VELUNT_SANITIZE)
    # AddressSanitizer and UndefinedBehaviorSanitizer (with the whole-stack walk below) make the
    # tests two to three times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VELUNT_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELUNT_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(VELUNT_SANITIZE)
    # The third-party libraries' own leaks (scripts/lsan.supp), and whole stacks for every
    # allocation: the system libraries have no frame pointers, so the fast walk stops inside them.
    # Options already in the environment come after these and win.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=string_prepend:suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:;ASAN_OPTIONS=string_prepend:fast_unwind_on_malloc=0:")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # The test services give every test one shared sound server and one shared X display: tests
  # that grab keys, own selections or stack windows there must not overlap.
  set(locks)
  if(ARG_PULSE)
    list(APPEND locks test_sound_server)
  endif()
  if(ARG_X11)
    list(APPEND locks test_display)
  endif()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
