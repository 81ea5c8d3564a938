# The web page editor in the built Velmora.vst3, opened by velmora-host under Xvfb with openbox (label e2e):
# the built-in page without a development server, and a stand-in development server on 127.0.0.1:3000.

set(_webeditor_dir ${CMAKE_CURRENT_LIST_DIR}/webeditor)

function(_velmora_webeditor_test name script)
  add_test(NAME ${name} COMMAND bash ${_webeditor_dir}/${script})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    # Tests that start X servers take turns (xvfb-run -a picks its display racily); these two also share the
    # development server's port.
    RESOURCE_LOCK "xvfb;velmora_dev_server_port"
    ENVIRONMENT "VELMORA_HOST=${VELMORA_HOST};VELMORA_BUNDLE=${VELMORA_VST3_BUNDLE};VELMORA_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}")
endfunction()

_velmora_webeditor_test(e2e_webeditor_builtin_page check-builtin.sh)
_velmora_webeditor_test(e2e_webeditor_dev_server check-devserver.sh)

# Every other check that opens the plug-in's editor would load its page from the stand-in server while it runs.
if(TEST e2e_host_editor)
  set_property(TEST e2e_host_editor APPEND PROPERTY RESOURCE_LOCK velmora_dev_server_port)
endif()
