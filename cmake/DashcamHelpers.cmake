# dashcam_add_gtest(<name> SOURCES <src...> [LIBS <lib...>] [IPC] [LABELS <label...>] [TIMEOUT <s>])
# Builds one GoogleTest binary and registers its cases with CTest. Every case
# runs with DEVICE_ROOT unset by default (fixtures make their own tree),
# TZ=UTC and DASHCAM_TEST=1 (set by the test main). With IPC each case runs in a private SysV IPC namespace.
# LABELS are CTest labels of every case ("slow": the end-to-end runs, which
# ctest starts first so that none of them is left running alone at the end).
# TIMEOUT replaces the 300 s a case may take.
function(dashcam_add_gtest name)
  cmake_parse_arguments(ARG "IPC" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} dashcam_testsupport GTest::gtest GTest::gmock dashcam_testmain)
  if(ARG_IPC)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/ipc-isolated)
  endif()
  set(cost 0)
  if("slow" IN_LIST ARG_LABELS)
    set(cost 100)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=UTC"
               TIMEOUT ${ARG_TIMEOUT}
               LABELS "${ARG_LABELS}"
               COST ${cost})
endfunction()

# dashcam_program(<name> SOURCES <src...> [LIBS <lib...>])
# A deliverable program, placed in the build's bin/ folder.
function(dashcam_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
