# Sources are collected by folder so that a new class needs no edit of a build file.
# tamrix_core: everything without QtWidgets; tamrix_ui: widgets, screens, the glass kit.

# scripts/check-includes reads TAMRIX_UI_DIRS and follows the rules below to tell core files from UI
# files; the Layers table of docs/architecture.md names each folder's library, and the check holds them together.
set(TAMRIX_UI_DIRS design widgets screens)

# Two libraries under those that the build proves apart: tamrix_base, the bottom rows of the Layers
# table, which everything may use; tamrix_kit, the glass component kit, which may use tamrix_base
# alone. Each compiles against a staged copy of the source tree that holds only the folders it may
# include, so an include of any other folder fails the build. tamrix_core and tamrix_ui keep the rest.
set(TAMRIX_BASE_DIRS core layout responsive platform utils design/theme logging strings)
set(TAMRIX_KIT_DIRS design widgets/glass)

function(tamrix_collect_sources out_core out_ui)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
  set(core "")
  set(ui "")
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
    if(rel MATCHES "^app/")
      continue()
    endif()
    # UI code: the top-level UI folders, and any `screens/` or `widgets/` folder below another; a
    # feature's other folders (its controllers and rules) are observable models without widgets.
    set(is_ui FALSE)
    foreach(d IN LISTS TAMRIX_UI_DIRS)
      if(rel MATCHES "^${d}/")
        set(is_ui TRUE)
      endif()
    endforeach()
    if(rel MATCHES "/(screens|widgets)/")
      set(is_ui TRUE)
    endif()
    # Theme data (palettes, presets, typography) is read by the core's theme provider: no widgets.
    if(rel MATCHES "^design/theme/")
      set(is_ui FALSE)
    endif()
    if(is_ui)
      list(APPEND ui ${f})
    else()
      list(APPEND core ${f})
    endif()
  endforeach()
  set(${out_core} ${core} PARENT_SCOPE)
  set(${out_ui} ${ui} PARENT_SCOPE)
endfunction()

# Moves the files of `dirs` (folders of src/, with their subfolders) out of the list `list_var` into `out`.
function(tamrix_take_sources list_var dirs out)
  set(kept "")
  set(taken "")
  foreach(f IN LISTS ${list_var})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
    set(hit FALSE)
    foreach(d IN LISTS dirs)
      if(rel MATCHES "^${d}/")
        set(hit TRUE)
      endif()
    endforeach()
    if(hit)
      list(APPEND taken ${f})
    else()
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
  set(${out} ${taken} PARENT_SCOPE)
endfunction()

# Gives `target` an include folder in the build tree that links to the folders `dirs` of src/ and to
# nothing else. A folder inside another of the list comes with it.
function(tamrix_stage_includes target dirs)
  set(stage ${CMAKE_BINARY_DIR}/staged_includes/${target})
  file(REMOVE_RECURSE ${stage})
  foreach(d IN LISTS dirs)
    set(inside FALSE)
    foreach(other IN LISTS dirs)
      if(NOT other STREQUAL d AND d MATCHES "^${other}/")
        set(inside TRUE)
      endif()
    endforeach()
    if(NOT inside)
      get_filename_component(parent ${stage}/${d} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${d} ${stage}/${d} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${stage})
endfunction()


# The libraries' sources compile several to a unit (CMake's unity build, batch mode): most of a
# library file's compile time is the same Qt and JSON templates instantiated again. Files merged
# into one unit share their anonymous namespaces, `static` functions, macros and `using` lines, so
# scripts/check-unity (run by the build before the libraries link) refuses a helper name two files of
# one unit use, and a macro or `using namespace` that would reach the next file; TAMRIX_UNITY_ALONE
# in src/CMakeLists.txt lists the files compiled alone, each with its reason. Eight to a unit: cold,
# at four jobs on a shared machine, the libraries took 5,300 CPU-seconds a file to a unit, 2,100 to
# 2,400 eight to a unit and 2,100 sixteen to a unit (within the runs' noise), while an edited file
# rebuilds its unit of eight in about 20 s (5 to 8 s alone; one of sixteen would take about twice
# that). -DTAMRIX_UNITY=OFF compiles every file alone.
# Batches follow the sorted file list, so a file added or removed moves the units after it.
option(TAMRIX_UNITY "Compile the libraries' sources several to a unit" ON)
set(TAMRIX_UNITY_BATCH 8 CACHE STRING "Library sources per unity unit")

# Precompiled headers: the Qt, coroutine, JSON and test framework headers nearly every file includes,
# parsed once per library instead of once per file. The test programs share the test support's.
option(TAMRIX_PCH "Precompile the heavy third-party headers" ON)
set(TAMRIX_CORE_PCH
  <QByteArray> <QDateTime> <QDir> <QFile> <QObject> <QPointer> <QString> <QStringList> <QUrl> <QCoroTask>
  <nlohmann/json.hpp> <algorithm> <chrono> <functional> <map> <memory> <optional> <vector>)
set(TAMRIX_UI_PCH ${TAMRIX_CORE_PCH} <QImage> <QPainter> <QVBoxLayout> <QWidget>)
set(TAMRIX_TEST_PCH ${TAMRIX_UI_PCH} <gtest/gtest.h>)

function(tamrix_precompile target)
  if(TAMRIX_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# The suites a test file defines (TEST, TEST_F, TEST_P), in `out`.
function(tamrix_test_suites file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*TEST(_F|_P)?\\([ \t]*[A-Za-z_]")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*TEST(_F|_P)?\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND suites ${CMAKE_MATCH_2})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# The gtest filter that runs the given suites, plain, parameterised (Prefix/Suite.Name/N) or typed.
function(tamrix_suite_filter out)
  set(patterns "")
  foreach(suite IN LISTS ARGN)
    list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
  endforeach()
  list(JOIN patterns ":" filter)
  set(${out} "--gtest_filter=${filter}" PARENT_SCOPE)
endfunction()

# The CTest label of a test by its folder: `e2e` for whole program runs, `screen` for what draws
# (the UI folders), `unit` for the rest; the entries on a private session bus get `bus` as well.
function(tamrix_test_label rel out)
  if(rel MATCHES "^(e2e|app)/")
    set(label e2e)
  elseif(rel MATCHES "(^|/)(screens|widgets|design)/")
    set(label screen)
  else()
    set(label unit)
  endif()
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# One test program per folder of `tests/` (tests/services/api/ -> test_services_api), holding every
# `*_test.cpp` of the folder: a few dozen links instead of one per file. Each file still is a CTest
# entry of its own, named after its path (tests/platform/box_store_test.cpp -> platform.box_store),
# that runs the file's suites alone. A file sharing a suite name with another file of its folder,
# or defining none the build can see, gets a program of its own (test_<folder>_<name>).
# Whole programs calling each other encode and decode live audio and video in real time: beside a
# full machine of other tests their decoders fall behind and what they hear goes quiet. So each entry
# of a whole-program file claims several of CTest's slots (PROCESSORS): CTest never starts more than
# its --parallel slots hold, and the programs keep the cores they need without the rest of the suite
# waiting for them. A file of several suites (the calls') runs an entry a suite,
# <name>.<Suite>, each with its own time limit; a suite whose cases are all DISABLED_ (a child
# process's entry point) gets none. The calls' entries (a file named *_call_test.cpp) also take one
# lock and the label live_call: two or three calls at once, each of two or three programs with
# camera and microphone, starved each other on a slower machine until video never got through.
set(TAMRIX_PROGRAM_RUN_SLOTS 5 CACHE STRING "CTest slots one whole-program test entry claims")

function(tamrix_add_program_run_entries test_name target file test_env)
  set(suites ${ARGN})
  file(STRINGS ${file} lines REGEX "^[ \t]*TEST(_F|_P)?\\([ \t]*[A-Za-z_]")
  set(enabled "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*TEST(_F|_P)?\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*,[ \t]*([A-Za-z_][A-Za-z0-9_]*)")
      set(suite ${CMAKE_MATCH_2})
      if(NOT CMAKE_MATCH_3 MATCHES "^DISABLED_")
        list(APPEND enabled ${suite})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES enabled)
  list(LENGTH enabled count)
  if(count LESS 2)
    set(entries ${test_name})
  else()
    set(entries "")
    foreach(suite IN LISTS suites)
      if(suite IN_LIST enabled)
        list(APPEND entries ${test_name}.${suite})
      endif()
    endforeach()
  endif()
  foreach(entry IN LISTS entries)
    if(entry STREQUAL test_name)
      tamrix_suite_filter(filter ${suites})
    else()
      string(REPLACE "${test_name}." "" suite "${entry}")
      tamrix_suite_filter(filter ${suite})
    endif()
    add_test(NAME ${entry} COMMAND ${target} ${filter})
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${TAMRIX_TEST_TIMEOUT} ENVIRONMENT "${test_env}" LABELS e2e
                                             PROCESSORS ${TAMRIX_PROGRAM_RUN_SLOTS})
    if(file MATCHES "_call_test\\.cpp$")
      set_tests_properties(${entry} PROPERTIES RESOURCE_LOCK live_call LABELS "e2e;live_call")
    endif()
  endforeach()
endfunction()

# Seconds one test entry may run. A per-entry TIMEOUT wins over ctest's --timeout, so a slower
# tree (the sanitized one) raises this at configure time instead.
set(TAMRIX_TEST_TIMEOUT 240 CACHE STRING "Seconds one CTest entry may run")

function(tamrix_add_tests)
  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
  list(SORT test_files)
  set(folders "")
  set(programs "")
  foreach(f IN LISTS test_files)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${f})
    get_filename_component(folder ${rel} DIRECTORY)
    string(REPLACE "/" "_" folder_key "${folder}")
    string(REGEX REPLACE "_test\\.cpp$" "" name ${rel})
    string(REPLACE "/" "." test_name ${name})
    tamrix_test_suites(${f} suites)
    set(own_program FALSE)
    if(NOT suites)
      set(own_program TRUE)
    endif()
    foreach(suite IN LISTS suites)
      if(suite IN_LIST _tamrix_suites_${folder_key})
        set(own_program TRUE)
      endif()
    endforeach()
    if(own_program)
      string(REPLACE "/" "_" target "test_${name}")
    else()
      set(target "test_${folder_key}")
      list(APPEND _tamrix_suites_${folder_key} ${suites})
    endif()
    if(NOT target IN_LIST programs)
      list(APPEND programs ${target})
    endif()
    list(APPEND _tamrix_files_${target} ${f})

    set(test_env "QT_QPA_PLATFORM=offscreen;TAMRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TAMRIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMRIX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    tamrix_test_label("${rel}" label)
    # Cases of the `SecretService` suites need a session bus with an unlocked keyring, those of the
    # `AtSpi` suites the desktop's accessibility bus on a virtual display: they run in entries of
    # their own (<name>.secret_service, <name>.atspi) that start those for them alone.
    set(plain "")
    set(secret "")
    set(atspi "")
    set(session_bus "")
    # Suites named `Pictures*` only write pictures for a person to look at: they are no entry of
    # CTest, `scripts/screenshots` runs them.
    foreach(suite IN LISTS suites)
      if(suite MATCHES "^Pictures")
        continue()
      elseif(suite MATCHES "^SecretService")
        list(APPEND secret ${suite})
      elseif(suite MATCHES "^AtSpi")
        list(APPEND atspi ${suite})
      elseif(suite MATCHES "^SessionBus")
        list(APPEND session_bus ${suite})
      else()
        list(APPEND plain ${suite})
      endif()
    endforeach()
    if(NOT suites)
      add_test(NAME ${test_name} COMMAND ${target})
      set_tests_properties(${test_name} PROPERTIES TIMEOUT ${TAMRIX_TEST_TIMEOUT} ENVIRONMENT "${test_env}" LABELS ${label})
    endif()
    if(plain AND label STREQUAL "e2e")
      tamrix_add_program_run_entries(${test_name} ${target} ${f} "${test_env}" ${plain})
    elseif(plain)
      tamrix_suite_filter(filter ${plain})
      add_test(NAME ${test_name} COMMAND ${target} ${filter})
      set_tests_properties(${test_name} PROPERTIES TIMEOUT ${TAMRIX_TEST_TIMEOUT} ENVIRONMENT "${test_env}" LABELS ${label})
    endif()
    if(secret)
      tamrix_suite_filter(filter ${secret})
      add_test(NAME ${test_name}.secret_service
               COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_secret_service.sh $<TARGET_FILE:${target}> ${filter})
      set_tests_properties(${test_name}.secret_service PROPERTIES TIMEOUT ${TAMRIX_TEST_TIMEOUT} ENVIRONMENT "${test_env}"
                                                                  LABELS "${label};bus")
    endif()
    # Cases of the `SessionBus` suites talk to other programs over the desktop's session bus: they
    # run in an entry of their own (<name>.session_bus) on a private bus started for them.
    if(session_bus)
      tamrix_suite_filter(filter ${session_bus})
      add_test(NAME ${test_name}.session_bus
               COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_session_bus.sh $<TARGET_FILE:${target}> ${filter})
      set_tests_properties(${test_name}.session_bus PROPERTIES TIMEOUT ${TAMRIX_TEST_TIMEOUT} ENVIRONMENT "${test_env}"
                                                               LABELS "${label};bus")
    endif()
    if(atspi)
      tamrix_suite_filter(filter ${atspi})
      add_test(NAME ${test_name}.atspi
               COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_accessibility_bus.sh $<TARGET_FILE:${target}> ${filter})
      set_tests_properties(${test_name}.atspi PROPERTIES TIMEOUT ${TAMRIX_TEST_TIMEOUT} ENVIRONMENT "${test_env}" LABELS "${label};bus")
    endif()
  endforeach()
  foreach(target IN LISTS programs)
    tamrix_test_units(units ${target} ${_tamrix_files_${target}})
    add_executable(${target} ${units})
    tamrix_setup_test_program(${target})
  endforeach()
endfunction()

# Test files compile a few to a unit: most of a test file's compile time is the same headers'
# templates instantiated again, so several files in one unit cost far less than a unit each (a file
# changed rebuilds its neighbours too). Eight to a unit: on a sample of four folders (a screen's,
# two controllers', a service's; cold, CPU-seconds) four to a unit took 254, eight 204 and a whole
# folder 173, but a whole folder makes single jobs of minutes at the end of a build, and the largest
# folders hold sixteen to eighteen files. The units include the files by their path below tests/,
# so a checkout elsewhere hits the same compiler cache entries. A file that includes its own moc
# output compiles alone. Each file keeps its helpers in a namespace named after it, so two files of
# a folder may use the same helper names. -DTAMRIX_TEST_UNITS=OFF compiles every file alone.
option(TAMRIX_TEST_UNITS "Compile test files a few to a unit" ON)
set(TAMRIX_TEST_UNIT_SIZE 8 CACHE STRING "Test files per compiled unit")

function(tamrix_test_units out target)
  set(files ${ARGN})
  if(NOT TAMRIX_TEST_UNITS)
    set(${out} ${files} PARENT_SCOPE)
    return()
  endif()
  set(units "")
  set(batch "")
  set(index 0)
  list(LENGTH files count)
  set(position 0)
  foreach(f IN LISTS files)
    math(EXPR position "${position} + 1")
    file(READ ${f} text)
    if(text MATCHES "#include \"[^\"]*\\.moc\"")
      list(APPEND units ${f})
    else()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${f})
      list(APPEND batch ${rel})
    endif()
    list(LENGTH batch size)
    if(size GREATER_EQUAL TAMRIX_TEST_UNIT_SIZE OR (position EQUAL count AND size GREATER 0))
      set(content "// Generated by the build: test files compiled as one unit.\n")
      foreach(rel IN LISTS batch)
        string(APPEND content "#include \"${rel}\"\n")
      endforeach()
      set(unit ${CMAKE_BINARY_DIR}/tests/units/${target}_${index}.cpp)
      # Written only when it changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      list(APPEND units ${unit})
      set(batch "")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# The test programs' own code is not optimised: the libraries it tests and the test support stay at
# the build's level. On the same sample, four files to a unit, -O0 compiled in 170 CPU-seconds,
# -O1 in 202, -O2 in 254, while the programs ran as fast within their noise (a test's time is the
# libraries' and the loopback service's, not its own). -g0 saved a few per cent only, so the test
# code keeps the build's line tables for its backtraces.
set(TAMRIX_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation flag of the test programs' own code; empty: the build's")

function(tamrix_setup_test_program target)
  target_link_libraries(${target} PRIVATE tamrix_test_support)
  target_compile_options(${target} PRIVATE ${TAMRIX_TEST_OPTIMIZE})
  if(TAMRIX_PCH)
    target_precompile_headers(${target} REUSE_FROM tamrix_test_pch)
  endif()
  # Each test program carries the whole libraries' debug information; compressed, the programs fit
  # a build folder a third the size.
  target_link_options(${target} PRIVATE -Wl,--compress-debug-sections=zlib)
endfunction()
