# Precompiled headers: the standard and Qt headers that nearly every source of
# the tree includes are compiled once per kind of target instead of once per
# source.
#
# A precompiled header is only used by a compile with the same flags as the one
# that made it (optimisation, position-independent code, and the macros its
# headers test, such as QT_WIDGETS_LIB in QtTest), so there is one for each
# combination the tree has:
#
#   sarn_pch_core, sarn_pch_gui, sarn_pch_widgets       libraries (-O2, -fPIC),
#       by the Qt modules in the library's link closure: a library without
#       widgets never sees a widget's header;
#   sarn_pch_test                                       the tests' own code
#       (unoptimised), with GoogleTest and the widgets' headers, made with the
#       macros of Qt Core only (which every test has), for all tests.
#
# sarn_use_precompiled_headers(), called once after every target is defined,
# gives each static or object library of the tree the header of its kind
# (REUSE_FROM), and each program of several sources one made as program code
# (sarn_pch_program_<kind>); a program of one source compiles without.
# -Winvalid-pch names a compile whose flags stopped matching.
#
# SARN_PCH=OFF builds without them (a check that each source includes what it uses).

option(SARN_PCH "Precompile the standard and Qt headers" ON)

set(SARN_PCH_STD
  <algorithm> <array> <atomic> <cmath> <cstdint> <cstdio> <cstring> <deque> <functional>
  <limits> <map> <memory> <optional> <string> <utility> <vector>)
set(SARN_PCH_CORE
  <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap> <QSet> <QVariant>
  <QFile> <QFileInfo> <QDir> <QSaveFile> <QTemporaryDir> <QIODevice> <QTextStream>
  <QDateTime> <QTimer> <QElapsedTimer> <QDeadlineTimer> <QLocale> <QRegularExpression>
  <QCoreApplication> <QProcess> <QSettings> <QJsonArray> <QJsonDocument> <QJsonObject>)
set(SARN_PCH_GUI
  <QGuiApplication> <QColor> <QFont> <QIcon> <QImage> <QPainter> <QPixmap> <QTextDocument>)
set(SARN_PCH_WIDGETS
  <QApplication> <QWidget> <QDialog> <QMainWindow> <QAction> <QLabel> <QLineEdit> <QComboBox>
  <QCheckBox> <QPushButton> <QPlainTextEdit> <QTabWidget> <QTableView> <QHeaderView> <QMenu>
  <QMessageBox> <QVBoxLayout> <QHBoxLayout>)
# Not QtTest: its headers test QT_TESTCASE_BUILDDIR, which is each folder's own.
set(SARN_PCH_TEST <gtest/gtest.h>)

function(sarn_pch_donor name kind test)
  set(program FALSE)
  if(test STREQUAL "PROGRAM")
    set(program TRUE)
    set(test FALSE)
  endif()
  set(headers ${SARN_PCH_STD} ${SARN_PCH_CORE})
  set(libs Qt6::Core)
  if(kind STREQUAL "gui" OR kind STREQUAL "widgets")
    list(APPEND headers ${SARN_PCH_GUI})
    set(libs Qt6::Gui)
  endif()
  if(kind STREQUAL "widgets")
    list(APPEND headers ${SARN_PCH_WIDGETS})
    set(libs Qt6::Widgets)
  endif()
  if(test)
    # Every macro defined where a header is precompiled must be defined where it is
    # used: the tests' one takes the Qt modules' headers without their QT_*_LIB.
    list(APPEND headers ${SARN_PCH_TEST})
    set(includes $<TARGET_PROPERTY:${libs},INTERFACE_INCLUDE_DIRECTORIES>)
    set(libs Qt6::Core GTest::gtest)
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(program)
    # A program's sources compile as position-independent executable code.
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own compile.\nint main() { return 0; }\n")
    add_executable(${name} EXCLUDE_FROM_ALL ${source})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own compile.\n")
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${source})
  endif()
  target_link_libraries(${name} PRIVATE ${libs})
  if(test)
    target_include_directories(${name} SYSTEM PRIVATE ${includes})
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  if(test)
    sarn_test_compile_flags(${name})
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# The Qt kind of a target: widgets, gui or core, by the Qt modules it links
# directly or through other targets.
function(sarn_qt_kind target out)
  set(seen "")
  set(todo ${target})
  set(kind core)
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6?::Widgets$")
      set(kind widgets)
      break()
    elseif(t MATCHES "^Qt6?::Gui$")
      set(kind gui)
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND todo ${libs})
    endif()
    if(t STREQUAL target)
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(libs)
        list(APPEND todo ${libs})
      endif()
    endif()
  endwhile()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

function(sarn_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    sarn_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sarn_use_precompiled_headers)
  if(NOT SARN_PCH)
    return()
  endif()
  foreach(kind core gui widgets)
    sarn_pch_donor(sarn_pch_${kind} ${kind} FALSE)
  endforeach()
  sarn_pch_donor(sarn_pch_test widgets TRUE)
  sarn_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t MATCHES "^sarn_pch_")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    get_target_property(test ${t} SARN_TEST)
    if(count EQUAL 0 OR (type STREQUAL "EXECUTABLE" AND (test OR count LESS 2)))
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      # Programs of several sources (the tools): a header of their own kind.
      sarn_qt_kind(${t} kind)
      if(NOT TARGET sarn_pch_program_${kind})
        sarn_pch_donor(sarn_pch_program_${kind} ${kind} PROGRAM)
      endif()
      target_precompile_headers(${t} REUSE_FROM sarn_pch_program_${kind})
    elseif(test)
      target_precompile_headers(${t} REUSE_FROM sarn_pch_test)
    else()
      sarn_qt_kind(${t} kind)
      target_precompile_headers(${t} REUSE_FROM sarn_pch_${kind})
    endif()
    target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  endforeach()
endfunction()
