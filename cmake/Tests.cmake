# GoogleTest programs.
#
#   sarn_add_gtest(NAME SOURCES file... LIBS lib... [APP core|gui|widgets] [RUSSIAN])
#
# declares the test NAME: its sources, the libraries it uses, the Qt application the
# shared main (tests/TestMain.cpp) creates for it (core by default) and, with
# RUSSIAN, a Russian system. NAME stays a target of its own, so that
# target_compile_definitions, target_include_directories and add_dependencies on
# it work as on any target.
#
# The tests of one folder (tests/core, tests/writer, ...) are linked into one
# program, sarn_tests_<folder> in bin/, which links once instead of once per test;
# NAME is then the object library of the test's sources. The shared main creates
# for each test the application its source was declared with, and runs tests of
# different kinds, when a run selects several, each kind in a process of its own.
# A test whose sources define their own main(), and every test with
# SARN_TEST_GROUPS=OFF, is a program of its own named NAME.
#
# CTest lists every test of every program by its GoogleTest name (Suite.Test),
# found when the tests run (not at build time), so ctest -R picks single tests.

option(SARN_TEST_GROUPS "Link the tests of each folder into one program" ON)

# The tests' own code is glue around the libraries, which keep their optimisation:
# unoptimised, it compiles in two thirds of the time (and so without fortified calls,
# which need an optimised compile).
function(sarn_test_compile_flags target)
  set_target_properties(${target} PROPERTIES SARN_TEST ON)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
endfunction()

# The table of the test sources' applications that the shared main reads.
function(sarn_write_test_kinds program)
  get_property(entries GLOBAL PROPERTY SARN_TEST_KINDS_${program})
  set(lines "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 file)
    list(GET fields 1 app)
    list(GET fields 2 russian)
    string(APPEND lines "    {\"${file}\", ${app}, ${russian}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tests/kinds/${program}.cpp CONTENT
"// The Qt application each test source of ${program} runs with (made by the build).
struct TSarnTestKind { const char* File; int App; bool Russian; };
extern const TSarnTestKind gSarnTestKinds[];
const TSarnTestKind gSarnTestKinds[] = {
${lines}    {nullptr, 0, false},
};
")
endfunction()

function(sarn_test_program program)
  add_executable(${program} ${CMAKE_BINARY_DIR}/tests/kinds/${program}.cpp)
  target_link_libraries(${program} PRIVATE sarn_test_main GTest::gtest Qt6::Widgets)
  set_target_properties(${program} PROPERTIES SARN_TEST ON AUTOMOC OFF)
  set_property(GLOBAL APPEND PROPERTY SARN_TEST_PROGRAMS ${program})
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()

function(sarn_add_gtest name)
  cmake_parse_arguments(ARG "RUSSIAN" "APP" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_APP)
    set(ARG_APP core)
  endif()
  if(ARG_APP STREQUAL "widgets")
    set(app 2)
  elseif(ARG_APP STREQUAL "gui")
    set(app 1)
  else()
    set(app 0)
  endif()
  if(ARG_RUSSIAN)
    set(russian true)
  else()
    set(russian false)
  endif()

  set(own_main FALSE)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "\\.(cpp|cc|cxx)$" AND EXISTS ${path})
      file(STRINGS ${path} mains REGEX "^int main\\(")
      if(mains)
        set(own_main TRUE)
      endif()
    endif()
  endforeach()

  if(own_main)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest Qt6::Core)
  elseif(NOT SARN_TEST_GROUPS)
    set_property(GLOBAL APPEND PROPERTY SARN_TEST_KINDS_${name} "|${app}|${russian}")
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_BINARY_DIR}/tests/kinds/${name}.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} sarn_test_main GTest::gtest Qt6::Widgets)
    set_property(GLOBAL APPEND PROPERTY SARN_TEST_PROGRAMS ${name})
  else()
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest Qt6::Core)
    # Few tests declare Qt classes of their own: the others need no moc step (nor
    # its compile of an empty file).
    set(moc FALSE)
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(path ${source} ABSOLUTE)
      string(REGEX REPLACE "\\.[^./]*$" ".h" header "${path}")
      foreach(file IN ITEMS ${path} ${header})
        if(EXISTS ${file})
          file(STRINGS ${file} qt REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \".*\\.moc\"")
          if(qt)
            set(moc TRUE)
          endif()
        endif()
      endforeach()
    endforeach()
    if(NOT moc)
      set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" folder "${folder}")
    if(NOT folder)
      set(folder main)
    endif()
    set(program sarn_tests_${folder})
    if(NOT TARGET ${program})
      sarn_test_program(${program})
    endif()
    target_link_libraries(${program} PRIVATE ${name})
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(path ${source} ABSOLUTE)
      if(path MATCHES "\\.(cpp|cc|cxx)$")
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${path})
        set_property(GLOBAL APPEND PROPERTY SARN_TEST_KINDS_${program} "${relative}|${app}|${russian}")
      endif()
    endforeach()
  endif()

  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE SARN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  sarn_test_compile_flags(${name})
  if(own_main OR NOT SARN_TEST_GROUPS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# After every test is declared (end of tests/CMakeLists.txt).
function(sarn_finish_tests)
  get_property(programs GLOBAL PROPERTY SARN_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    sarn_write_test_kinds(${program})
  endforeach()
endfunction()
