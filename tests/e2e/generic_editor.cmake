# The generic editor of the runtime-backed processor in a real window under Xvfb (label e2e): its rows, a slider
# that moves the host parameter, and host and patcher changes that move the rows.
add_executable(generic_editor_e2e ${CMAKE_CURRENT_LIST_DIR}/generic_editor_e2e.cpp)
target_link_libraries(generic_editor_e2e PRIVATE Velmora GTest::gtest_main velmora_test_support velmora_options)
# JUCE's headers and macro settings as the plug-in's shared code has them; its LTO objects link in parallel.
target_include_directories(generic_editor_e2e PRIVATE $<TARGET_PROPERTY:Velmora,INCLUDE_DIRECTORIES>)
target_compile_definitions(generic_editor_e2e PRIVATE $<TARGET_PROPERTY:Velmora,COMPILE_DEFINITIONS>)
target_link_options(generic_editor_e2e PRIVATE $<$<CONFIG:Release>:-flto=auto> -Wno-stringop-overflow)
# With a window manager, as on a desktop (JUCE 7 needs one for its window properties).
add_test(NAME generic_editor_e2e
  COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
          sh -c "openbox >/dev/null 2>&1 & for i in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done; exec \"$0\"" $<TARGET_FILE:generic_editor_e2e>)
set_tests_properties(generic_editor_e2e PROPERTIES
  LABELS e2e TIMEOUT 300
  # xvfb-run -a picks its display number racily: tests that start X servers take turns.
  RESOURCE_LOCK xvfb
  ENVIRONMENT "VELMORA_E2E_OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}")
