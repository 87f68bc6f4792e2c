# Unity builds: the sources of each library and program of several sources are
# compiled a few at a time as one (CMake's UNITY_BUILD, batches of
# SARN_UNITY_BATCH sources), so the precompiled header is loaded, and the inline
# Qt code is compiled and its debug information written, once per batch instead
# of once per source.
#
# sarn_use_unity_builds(), called once after every target is defined, turns it on
# for every static and object library and every program of the libraries' and
# tools' folders (core, services, desktop, reader, writer, tools). The tests and
# benchmarks compile each source on their own: their sources share helper names in
# unnamed namespaces, and a test object library has few sources to batch.
#
# Sources of one batch share one translation unit, so two of them must not both
# define the same name in an unnamed namespace or as static, and a macro or
# using-directive of one reaches those after it. Where two sources cannot share
# a batch, keep one out, in the CMakeLists.txt of its own folder:
#
#   set_source_files_properties(Foo.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#
# or a whole target (after its add_library or add_executable):
#
#   set_target_properties(foo PROPERTIES SARN_UNITY OFF)
#
# SARN_UNITY=OFF builds every source on its own (a check that each source
# includes what it uses, and what to try when a compile error names a clash).

option(SARN_UNITY "Compile each target's sources in batches (unity builds)" ON)
set(SARN_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

function(sarn_use_unity_builds)
  if(NOT SARN_UNITY)
    return()
  endif()
  sarn_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t MATCHES "^sarn_pch_")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
    if(dir MATCHES "^(tests|bench)(/|$)")
      continue()
    endif()
    get_target_property(own ${t} SARN_UNITY)
    if(NOT own STREQUAL "own-NOTFOUND" AND NOT own)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${SARN_UNITY_BATCH})
  endforeach()
endfunction()
