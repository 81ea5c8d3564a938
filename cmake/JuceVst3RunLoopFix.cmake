# JUCE 7.0.5's VST3 wrapper registers its one event handler with the host's run loop once per file descriptor it
# watches (the X connection and the message queue), and when the editor goes it unregisters that handler once. A run
# loop that drops one registration per call, as Steinberg's own editor host does, keeps the other: it goes on
# polling for a handler that JUCE deletes, and the host crashes when it releases it at exit. The module is therefore
# built from a copy of the wrapper that unregisters once for each registration that was accepted. Hosts that drop
# every registration on the first call (JUCE's, Ardour's) treat the further calls as no-ops.
#
# velmora_fix_vst3_run_loop_registration() replaces the wrapper source of juce::juce_audio_plugin_client_VST3 with
# that copy, for every VST3 module of the tree.

function(_velmora_replace_once text_var old new)
  string(FIND "${${text_var}}" "${old}" first)
  string(FIND "${${text_var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "JUCE's VST3 wrapper is not the one the run-loop fix was written for: '${old}' is not in it "
                        "exactly once. Check whether this JUCE still unregisters its event handler once per editor.")
  endif()
  string(REPLACE "${old}" "${new}" replaced "${${text_var}}")
  set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

function(velmora_fix_vst3_run_loop_registration)
  set(client_dir ${JUCE_MODULES_DIR}/juce_audio_plugin_client)
  set(out_dir ${PROJECT_BINARY_DIR}/juce_vst3_wrapper)
  file(READ ${client_dir}/VST3/juce_VST3_Wrapper.cpp wrapper)

  _velmora_replace_once(wrapper
    "loop->registerEventHandler (handler, fd);"
    "if (loop->registerEventHandler (handler, fd) == kResultTrue) ++registrations;")
  _velmora_replace_once(wrapper
    "loop->unregisterEventHandler (handler);"
    "for (; registrations > 0 && loop->unregisterEventHandler (handler) == kResultTrue; --registrations) {}")
  _velmora_replace_once(wrapper
    "std::swap (other.handler, handler);"
    "std::swap (other.handler, handler); std::swap (other.registrations, registrations);")
  _velmora_replace_once(wrapper
    "Steinberg::Linux::IEventHandler* handler = nullptr;"
    "Steinberg::Linux::IEventHandler* handler = nullptr; int registrations = 0;")

  # The copy lives in the build tree: its includes of JUCE's wrapper helpers go through the module path, and it is
  # JUCE's code, as quiet as JUCE's other sources.
  string(REGEX REPLACE "#include \"\\.\\./utility/([A-Za-z_]+\\.h)\"" "#include <juce_audio_plugin_client/utility/\\1>"
         wrapper "${wrapper}")
  string(PREPEND wrapper "#pragma GCC system_header\n")

  # Written through configure_file so an unchanged copy keeps its time stamp and nothing rebuilds.
  file(WRITE ${out_dir}/VST3/juce_VST3_Wrapper.cpp.in "${wrapper}")
  configure_file(${out_dir}/VST3/juce_VST3_Wrapper.cpp.in ${out_dir}/VST3/juce_VST3_Wrapper.cpp COPYONLY)
  configure_file(${client_dir}/juce_audio_plugin_client_VST3.cpp ${out_dir}/juce_audio_plugin_client_VST3.cpp COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${client_dir}/VST3/juce_VST3_Wrapper.cpp)
  set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
               ${out_dir}/juce_audio_plugin_client_VST3.cpp)
endfunction()
