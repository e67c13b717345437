# Sources are collected by folder so that a new class needs no edit of a build file.
# tamrix_core: everything without QtWidgets; tamrix_ui: widgets, screens, the glass kit.

# scripts/check-includes reads TAMRIX_UI_DIRS and follows the rules below to tell core files from UI
# files; the README's Layers table names each folder's library, and the check holds them together.
set(TAMRIX_UI_DIRS design widgets screens)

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
    # UI code: the top-level UI folders, and any `presentation/`, `screens/` or `widgets/` folder below a feature.
    set(is_ui FALSE)
    foreach(d IN LISTS TAMRIX_UI_DIRS)
      if(rel MATCHES "^${d}/")
        set(is_ui TRUE)
      endif()
    endforeach()
    if(rel MATCHES "/(presentation|screens|widgets)/")
      set(is_ui TRUE)
    endif()
    # Theme data (palettes, presets, typography) is read by the core's theme provider: no widgets.
    if(rel MATCHES "^design/theme/")
      set(is_ui FALSE)
    endif()
    # A feature's controllers and their helpers are observable models without widgets.
    if(rel MATCHES "^features/[^/]+/presentation/(controllers|utils)/")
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

# One test executable per `*_test.cpp`, registered with CTest under its path (tests/platform/box_store_test.cpp -> platform.box_store).
function(tamrix_add_tests)
  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
  foreach(f IN LISTS test_files)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${f})
    string(REGEX REPLACE "_test\\.cpp$" "" name ${rel})
    string(REPLACE "/" "." test_name ${name})
    string(REPLACE "/" "_" target ${name})
    set(target "test_${target}")
    add_executable(${target} ${f})
    target_link_libraries(${target} PRIVATE tamrix_test_support)
    # Each test program carries the whole libraries' debug information; compressed, two hundred of
    # them fit a build folder a third the size.
    target_link_options(${target} PRIVATE -Wl,--compress-debug-sections=zlib)
    set(test_env "QT_QPA_PLATFORM=offscreen;TAMRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TAMRIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMRIX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    # Cases of the `SecretService` suite need a session bus with an unlocked keyring: they run in a
    # second entry (<name>.secret_service) that starts both for them alone.
    file(STRINGS ${f} secret_service_cases REGEX "^TEST(_F)?\\(SecretService")
    if(secret_service_cases)
      add_test(NAME ${test_name} COMMAND ${target} --gtest_filter=-SecretService*)
      add_test(NAME ${test_name}.secret_service
               COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_secret_service.sh $<TARGET_FILE:${target}>
                       --gtest_filter=SecretService*)
      set_tests_properties(${test_name}.secret_service PROPERTIES TIMEOUT 240 ENVIRONMENT "${test_env}")
    else()
      # Cases of the `AtSpi` suite read the program through the desktop's accessibility bus: they
      # run in an entry of their own (<name>.atspi) on a private bus and a virtual display.
      file(STRINGS ${f} atspi_cases REGEX "^TEST(_F)?\\(AtSpi")
      if(atspi_cases)
        add_test(NAME ${test_name} COMMAND ${target} --gtest_filter=-AtSpi*)
        add_test(NAME ${test_name}.atspi
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_accessibility_bus.sh $<TARGET_FILE:${target}>
                         --gtest_filter=AtSpi*)
        set_tests_properties(${test_name}.atspi PROPERTIES TIMEOUT 240 ENVIRONMENT "${test_env}")
      else()
        # Cases of the `SessionBus` suite talk to other programs over the desktop's session bus: they
        # run in an entry of their own (<name>.session_bus) on a private bus started for them.
        file(STRINGS ${f} session_bus_cases REGEX "^TEST(_F)?\\(SessionBus")
        if(session_bus_cases)
          add_test(NAME ${test_name} COMMAND ${target} --gtest_filter=-SessionBus*)
          add_test(NAME ${test_name}.session_bus
                   COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_session_bus.sh $<TARGET_FILE:${target}>
                           --gtest_filter=SessionBus*)
          set_tests_properties(${test_name}.session_bus PROPERTIES TIMEOUT 240 ENVIRONMENT "${test_env}")
        else()
          add_test(NAME ${test_name} COMMAND ${target})
        endif()
      endif()
    endif()
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 240 ENVIRONMENT "${test_env}")
  endforeach()
endfunction()
