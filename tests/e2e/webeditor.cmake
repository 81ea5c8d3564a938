# The web page editor in a built Velmora.vst3, opened by velmora-host under Xvfb with openbox (label e2e): the
# built-in page without a development server, a stand-in development server on 127.0.0.1:3000 (against a
# development build's module), the user's module ignoring whatever listens there, and a web view helper killed at
# every moment of the editor's life.

set(_webeditor_dir ${CMAKE_CURRENT_LIST_DIR}/webeditor)

# A development build's module (VELMORA_DEV_SERVER on) for the development-server check, without a second tree:
# the plug-in's shared code, compiled once for both modules, with the development build's editor linked in as
# objects (an object file given to the linker wins over the shared code's own editor, an archive member) and
# JUCE's VST3 wrapper, as juce_add_plugin links the real module. Costs one wrapper file, one editor file and a
# link.
set(VELMORA_DEV_SERVER_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/dev-server/Velmora.vst3)
if(TARGET Velmora AND TARGET velmora_editor_dev_server AND NOT VELMORA_SANITIZER)
  add_library(velmora_dev_server_module MODULE)
  # The editor's objects come in as sources: linking their target would also bring its VELMORA_DEV_SERVER=1 beside
  # the shared code's =0 to every file of the module. Their other needs are the shared code's own.
  target_sources(velmora_dev_server_module PRIVATE $<TARGET_OBJECTS:velmora_editor_dev_server>)
  target_link_libraries(velmora_dev_server_module PRIVATE Velmora juce::juce_audio_plugin_client_VST3)
  target_include_directories(velmora_dev_server_module PRIVATE $<TARGET_PROPERTY:Velmora,INCLUDE_DIRECTORIES>)
  # As the real module links (plugin/CMakeLists.txt).
  target_link_options(velmora_dev_server_module PRIVATE -Wl,--no-undefined -flto=auto -Wno-stringop-overflow)
  set_target_properties(velmora_dev_server_module PROPERTIES
    OUTPUT_NAME Velmora PREFIX "" SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY ${VELMORA_DEV_SERVER_BUNDLE}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  velmora_webview_bundle_helper(velmora_dev_server_module)
endif()

# _velmora_webeditor_test(NAME SCRIPT BUNDLE [LOCK...]): SCRIPT against the module in BUNDLE.
function(_velmora_webeditor_test name script bundle)
  add_test(NAME ${name} COMMAND bash ${_webeditor_dir}/${script})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    # Tests that start X servers take turns (xvfb-run -a picks its display racily).
    RESOURCE_LOCK "xvfb;${ARGN}"
    ENVIRONMENT "VELMORA_HOST=${VELMORA_HOST};VELMORA_BUNDLE=${bundle};VELMORA_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}")
endfunction()

# The checks that serve 127.0.0.1:3000 themselves, or need it free, also take turns on that port.
_velmora_webeditor_test(e2e_webeditor_builtin_page check-builtin.sh ${VELMORA_VST3_BUNDLE} velmora_dev_server_port)
if(TARGET velmora_dev_server_module)
  _velmora_webeditor_test(e2e_webeditor_dev_server check-devserver.sh ${VELMORA_DEV_SERVER_BUNDLE}
                          velmora_dev_server_port)
endif()
if(VELMORA_DEV_SERVER)
  # This tree's own module tries the development server: every check that opens its editor takes turns on the port.
  if(TEST e2e_host_editor)
    set_property(TEST e2e_host_editor APPEND PROPERTY RESOURCE_LOCK velmora_dev_server_port)
  endif()
else()
  _velmora_webeditor_test(e2e_webeditor_ignores_port_3000 check-ignores-port-3000.sh ${VELMORA_VST3_BUNDLE}
                          velmora_dev_server_port)
endif()

# The web view helper killed at every moment of an editor's life, in velmora-host (with audio running).
_velmora_webeditor_test(e2e_webeditor_helper_death check-helper-death.sh ${VELMORA_VST3_BUNDLE})

# The same in Steinberg's editor host, a host not built on JUCE, whose run loop drops one registration of an event
# handler per unregister call (see cmake/JuceVst3WrapperFixes.cmake): the host must exit 0 after every session.
set(VELMORA_EDITORHOST ${PROJECT_SOURCE_DIR}/../shared/tools/vst3-editorhost CACHE FILEPATH
    "Steinberg's VST3 editor host (a host not built on JUCE)")
if(EXISTS ${VELMORA_EDITORHOST})
  add_test(NAME e2e_editorhost_helper_death COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/editorhost/check-helper-death.sh)
  set_tests_properties(e2e_editorhost_helper_death PROPERTIES
    LABELS e2e
    TIMEOUT 300
    RESOURCE_LOCK xvfb
    ENVIRONMENT "VELMORA_HOST=${VELMORA_HOST};VELMORA_BUNDLE=${VELMORA_VST3_BUNDLE};VELMORA_EDITORHOST=${VELMORA_EDITORHOST};VELMORA_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/e2e_editorhost_helper_death")
endif()
