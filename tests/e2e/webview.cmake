# The Linux web view backend in a real window (label e2e).
# The Linux web view normally comes in through webview/CMakeLists.txt; these tests need it either way.
if(NOT TARGET velmora_webview_linux)
  add_subdirectory(${PROJECT_SOURCE_DIR}/webview/linux ${CMAKE_BINARY_DIR}/webview/linux)
endif()

# The web view backend in a real window: a JUCE program driving the velmora-webview helper under Xvfb.
# Debian builds juce_graphics against the system image libraries without linking them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_E2E_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)
add_executable(linux_webview_e2e linux_webview_e2e.cpp)
target_link_libraries(linux_webview_e2e PRIVATE velmora_webview_linux juce::juce_gui_extra PkgConfig::VELMORA_E2E_IMAGE_LIBS
                      GTest::gtest velmora_juce_settings velmora_options)
target_compile_definitions(linux_webview_e2e PRIVATE VELMORA_WEBVIEW_HELPER_PATH="$<TARGET_FILE:velmora-webview>"
                           JUCE_MODAL_LOOPS_PERMITTED=1)
# As the plug-in ships it: the helper next to the module that contains the backend (here, the test program).
velmora_webview_bundle_helper(linux_webview_e2e)
# With a window manager, as on a desktop: without one, JUCE 7 sets window properties to atoms that only a window
# manager creates, and a program that (like a plug-in) installs no X error handler of its own dies of BadAtom.
add_test(NAME linux_webview_e2e
  COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
          sh -c "openbox >/dev/null 2>&1 & for i in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done; exec \"$0\"" $<TARGET_FILE:linux_webview_e2e>)
set_tests_properties(linux_webview_e2e PROPERTIES
  LABELS e2e TIMEOUT 300
  # xvfb-run -a picks its display number racily: tests that start X servers take turns.
  RESOURCE_LOCK xvfb
  ENVIRONMENT "VELMORA_E2E_OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}")

# The web view's framing tests belong to the editor label; until tests/editor has a CMakeLists.txt of its own
# they are built from here.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/editor/CMakeLists.txt)
  file(GLOB _webview_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/editor/linux_webview_*_test.cpp)
  foreach(_src IN LISTS _webview_tests)
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(editor_${_name} ${_src})
    target_link_libraries(editor_${_name} PRIVATE velmora_webview_ipc GTest::gtest_main GTest::gmock
                          velmora_test_support velmora_options)
    gtest_discover_tests(editor_${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS editor)
  endforeach()
endif()
