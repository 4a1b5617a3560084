# qx_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>])
# One GoogleTest executable, discovered by CTest and labelled by subsystem. Each
# runs in a runtime folder of its own (qx::private_runtime), so the named events,
# locks, sockets and port links of parallel test processes never meet.
# No test reaches the machine's system bus: tests that need one start their own.
function(qx_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT "qx::private_runtime" IN_LIST T_LIBS)
    list(APPEND T_LIBS qx::private_runtime)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qx-no-system-bus"
    DISCOVERY_TIMEOUT 30)
endfunction()

# Tests that need a real X display run as ${QX_WITH_XVFB} -s "<server args>" <command>:
# a server of their own on a display number it picks itself (scripts/with-xvfb).
set(QX_WITH_XVFB "${PROJECT_SOURCE_DIR}/scripts/with-xvfb")

# qx_xvfb_test(<test name> <target> LABEL <label> [SCREEN <WxHxD>])
# Runs a test executable on an X display of its own (the screen is
# 1280x1024x24 unless given), its Qt windows drawn through xcb.
function(qx_xvfb_test test target)
  cmake_parse_arguments(X "" "LABEL;SCREEN" "" ${ARGN})
  if(NOT X_SCREEN)
    set(X_SCREEN 1280x1024x24)
  endif()
  find_program(XVFB_PROGRAM Xvfb REQUIRED)
  add_test(NAME ${test} COMMAND ${QX_WITH_XVFB} -s "-screen 0 ${X_SCREEN}" $<TARGET_FILE:${target}>)
  set_tests_properties(${test} PROPERTIES LABELS ${X_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endfunction()

# qx_test_dirs(<subdirs...>): add_subdirectory for each subfolder that exists.
macro(qx_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

find_package(Threads REQUIRED)
