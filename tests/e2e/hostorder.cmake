# Host order (label e2e): the built Velmora.vst3 loaded in-process by JUCE's own VST3 hosting, put through seeded
# random sequences of host calls checked against a model, a table of fixed cases, MIDI controller 0 as a user's
# edit, and a count of the heap calls the module makes on the audio thread. A plain JUCE gain plug-in built here
# as a VST3 module (the yardstick) runs the same sequences, without programs, to show they are fair to JUCE's host.
# scripts/soak-host-order runs many more sequences than the share here.

if(VELMORA_SANITIZER OR NOT TARGET Velmora_VST3)
  return()
endif()

set(_hostorder_dir ${CMAKE_CURRENT_LIST_DIR}/hostorder)
set(_hostorder_out ${CMAKE_CURRENT_BINARY_DIR}/hostorder)

# The yardstick: built as plug-in modules of the tree are (our JUCE settings, JUCE's wrapper from the tree's copy).
juce_add_plugin(HostOrderYardstick
  PRODUCT_NAME "HostOrderYardstick"
  COMPANY_NAME "Ulvestra Tests"
  VERSION 1.0.0
  FORMATS VST3
  PLUGIN_MANUFACTURER_CODE Ulvt
  PLUGIN_CODE Hoyk
  VST3_CATEGORIES Fx
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE)
target_sources(HostOrderYardstick PRIVATE ${_hostorder_dir}/yardstick/YardstickProcessor.cpp)
set_target_properties(HostOrderYardstick PROPERTIES
  ARCHIVE_OUTPUT_DIRECTORY ${_hostorder_out}
  LIBRARY_OUTPUT_DIRECTORY ${_hostorder_out}
  RUNTIME_OUTPUT_DIRECTORY ${_hostorder_out})
target_link_libraries(HostOrderYardstick
  PRIVATE
    velmora_juce_settings
    velmora_options
    juce::juce_audio_processors
  PUBLIC
    juce::juce_recommended_config_flags)
target_link_options(HostOrderYardstick_VST3 PRIVATE -Wl,--no-undefined)
set(VELMORA_HOSTORDER_YARDSTICK ${_hostorder_out}/VST3/HostOrderYardstick.vst3)

# The host: JUCE's VST3 hosting with this program's main thread as JUCE's message thread.
juce_add_console_app(e2e_hostorder PRODUCT_NAME "e2e_hostorder")
file(GLOB _hostorder_sources CONFIGURE_DEPENDS ${_hostorder_dir}/*.cpp)
target_sources(e2e_hostorder PRIVATE ${_hostorder_sources})
target_compile_definitions(e2e_hostorder PRIVATE
  JUCE_PLUGINHOST_VST3=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  VELMORA_HOSTORDER_BUNDLE="${VELMORA_VST3_BUNDLE}")
target_link_libraries(e2e_hostorder PRIVATE
  velmora_juce_settings
  velmora_options
  velmora_test_support
  juce::juce_audio_processors
  juce::juce_gui_basics
  GTest::gtest
  ${CMAKE_DL_LIBS}
  juce::juce_recommended_config_flags)
set_target_properties(e2e_hostorder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_hostorder_out})
# Building the test builds what it loads.
add_dependencies(e2e_hostorder Velmora_VST3 HostOrderYardstick_VST3)
set(VELMORA_HOSTORDER_TEST $<TARGET_FILE:e2e_hostorder>)

# The share CI runs (about a minute in all): a few sequences per mode against each module, the fixed cases, the
# user-edit path and the heap counts. Seeds are fixed, so a failure here replays with the seed it prints.
function(_velmora_hostorder_test name)
  add_test(NAME ${name} COMMAND e2e_hostorder ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 600)
endfunction()
_velmora_hostorder_test(e2e_hostorder_sequences --gtest_filter=Modes/HostOrderSequences.*
                        --bundle ${VELMORA_VST3_BUNDLE} --sequences 30 --first-seed 1)
_velmora_hostorder_test(e2e_hostorder_fixed --gtest_filter=HostOrderFixed.*:HostOrderUserEdits.*
                        --bundle ${VELMORA_VST3_BUNDLE})
_velmora_hostorder_test(e2e_hostorder_heap_calls --gtest_filter=HostOrderHeap.* --bundle ${VELMORA_VST3_BUNDLE})
_velmora_hostorder_test(e2e_hostorder_yardstick --gtest_filter=Modes/HostOrderSequences.*:HostOrderFixed.*
                        --bundle ${VELMORA_HOSTORDER_YARDSTICK} --sequences 20 --first-seed 1)
