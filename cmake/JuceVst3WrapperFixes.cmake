# Every VST3 module of the tree is built from a copy of JUCE 7.0.5's VST3 wrapper (and of the header it shares with
# JUCE's VST3 hosting), mended in four places. The copy is made at configure time by exact replacements; a JUCE
# whose text differs stops the configuration, so an upgrade has to look at each fix again.
#
# 1. Run-loop registrations. The wrapper registers its one event handler with the host's run loop once per file
#    descriptor it watches (the X connection and the message queue), and when the editor goes it unregisters that
#    handler once. A run loop that drops one registration per call, as Steinberg's own editor host does, keeps the
#    other: it goes on polling for a handler that JUCE deletes, and the host crashes when it releases it at exit.
#    The copy unregisters once for each registration that was accepted. Hosts that drop every registration on the
#    first call (JUCE's, Ardour's) treat the further calls as no-ops.
# 2. Values the plug-in changes for the host. The wrapper has no way to tell the host that parameter values changed
#    other than reporting each one as the user's edit (beginEdit / performEdit / endEdit): its answer to changed
#    parameter info refreshes names and units only. A host takes such edits as the user's (it records them, marks
#    the session modified) and may apply them late, over its own newer values. In the copy, changed parameter info
#    also brings the edit controller's values to the processor's parameters in place and, when one differed, asks
#    the host to read them again (restartComponent with kParamValuesChanged), the VST3 way; JUCE's own VST3 host
#    turns that request back into changed parameter info. The program parameter follows the processor's current
#    program the same way. The host is asked at once, on the announcing thread (for a program the host chose, its
#    own thread, inside its call): a host that keeps values of its own for the next block, as JUCE's does, takes the
#    plug-in's before it sends them. Inside setState nothing is synced: the host reads every value itself right
#    after it (setComponentState).
# 3. A heap call per input bus and block. setUpInputChannels copies each input bus's channel map (a vector inside)
#    on the audio thread; later JUCE versions take it by reference, and so does the copy.
# 4. The audio thread, known before the block's parameter changes. The wrapper hands a process call's parameter
#    changes to the processor before the block; a processor that takes its cross-thread paths by thread then sees
#    a new audio thread as a stranger for that first call (Velmora's event queue makes a producer for it: three
#    heap calls). The copy tells a processor that asks for it (plugin/AudioThreadClaimant.h) at the start of every
#    process call.
#
# velmora_fix_juce_vst3_wrapper() replaces the wrapper source of juce::juce_audio_plugin_client_VST3 with the copy.

function(_velmora_replace_once text_var old new what)
  string(FIND "${${text_var}}" "${old}" first)
  string(FIND "${${text_var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "JUCE's VST3 wrapper is not the one our fixes were written for: '${old}' is not in it "
                        "exactly once. Check whether this JUCE still needs the fix for ${what}.")
  endif()
  string(REPLACE "${old}" "${new}" replaced "${${text_var}}")
  set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

function(velmora_fix_juce_vst3_wrapper)
  set(client_dir ${JUCE_MODULES_DIR}/juce_audio_plugin_client)
  set(common_header ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h)
  set(out_dir ${PROJECT_BINARY_DIR}/juce_vst3_wrapper)
  file(READ ${client_dir}/VST3/juce_VST3_Wrapper.cpp wrapper)
  file(READ ${common_header} common)

  set(run_loop "run-loop registrations (an editor leaving its event handler registered)")
  _velmora_replace_once(wrapper
    "loop->registerEventHandler (handler, fd);"
    "if (loop->registerEventHandler (handler, fd) == kResultTrue) ++registrations;" "${run_loop}")
  _velmora_replace_once(wrapper
    "loop->unregisterEventHandler (handler);"
    "for (; registrations > 0 && loop->unregisterEventHandler (handler) == kResultTrue; --registrations) {}"
    "${run_loop}")
  _velmora_replace_once(wrapper
    "std::swap (other.handler, handler);"
    "std::swap (other.handler, handler); std::swap (other.registrations, registrations);" "${run_loop}")
  _velmora_replace_once(wrapper
    "Steinberg::Linux::IEventHandler* handler = nullptr;"
    "Steinberg::Linux::IEventHandler* handler = nullptr; int registrations = 0;" "${run_loop}")

  set(values "parameter values a plug-in changes for the host (no way but edits to tell it)")
  _velmora_replace_once(wrapper
    "        bool updateParameterInfo()\n"
    "        // The processor's value becomes the controller's own, without going back to the processor.
        bool updateValueFromProcessor()
        {
            const auto value = (Vst::ParamValue) param.getValue();

            if (value == valueNormalized)
                return false;

            valueNormalized = value;
            changed();
            return true;
        }

        bool updateParameterInfo()\n" "${values}")
  _velmora_replace_once(wrapper
    "        Vst::ParamValue toPlain (Vst::ParamValue v) const override       { return getProgramValueFromNormalised (v); }\n"
    "        bool updateValueFromProcessor()
        {
            const auto value = jlimit (0.0, 1.0, toNormalized ((Vst::ParamValue) owner.getCurrentProgram()));

            if (value == valueNormalized)
                return false;

            valueNormalized = value;
            changed();
            return true;
        }

        Vst::ParamValue toPlain (Vst::ParamValue v) const override       { return getProgramValueFromNormalised (v); }\n"
    "${values}")
  _velmora_replace_once(wrapper
    "        if (details.nonParameterStateChanged)\n"
    "        if (details.parameterInfoChanged && ! inSetState && ! inSetupProcessing)
        {
            auto valuesChanged = false;

            for (int32 i = 0; i < parameters.getParameterCount(); ++i)
            {
                if (auto* param = dynamic_cast<Param*> (parameters.getParameterByIndex (i)))
                    valuesChanged |= param->updateValueFromProcessor();
                else if (auto* program = dynamic_cast<ProgramChangeParameter*> (parameters.getParameterByIndex (i)))
                    valuesChanged |= program->updateValueFromProcessor();
            }

            if (auto* handler = componentHandler; handler != nullptr && valuesChanged)
                handler->restartComponent (Vst::kParamValuesChanged);
        }

        if (details.nonParameterStateChanged)\n" "${values}")

  set(claim "the audio thread known before a process call's parameter changes")
  _velmora_replace_once(wrapper
    "    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
"
    "    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;

        if (auto* claimant = dynamic_cast<PRT::AudioThreadClaimant*> (pluginInstance))
            claimant->audioCallbackStarting();
" "${claim}")
  _velmora_replace_once(wrapper
    "#include <juce_audio_processors/format_types/juce_VST3Headers.h>"
    "#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include \"${PROJECT_SOURCE_DIR}/plugin/AudioThreadClaimant.h\"" "${claim}")

  set(heap "a copy of each input bus's channel map on the audio thread")
  _velmora_replace_once(common
    "const auto mapping = map[busIndex];"
    "const auto& mapping = map[busIndex];" "${heap}")
  _velmora_replace_once(wrapper
    "#include <juce_audio_processors/format_types/juce_VST3Common.h>"
    "#include \"juce_VST3Common.h\"" "${heap}")

  # The copies live in the build tree: the wrapper's includes of its helpers go through the module path, and both
  # are JUCE's code, as quiet as JUCE's other sources.
  string(REGEX REPLACE "#include \"\\.\\./utility/([A-Za-z_]+\\.h)\"" "#include <juce_audio_plugin_client/utility/\\1>"
         wrapper "${wrapper}")
  string(PREPEND wrapper "#pragma GCC system_header\n")
  string(PREPEND common "#pragma GCC system_header\n")

  # Written through configure_file so an unchanged copy keeps its time stamp and nothing rebuilds.
  file(WRITE ${out_dir}/VST3/juce_VST3_Wrapper.cpp.in "${wrapper}")
  configure_file(${out_dir}/VST3/juce_VST3_Wrapper.cpp.in ${out_dir}/VST3/juce_VST3_Wrapper.cpp COPYONLY)
  file(WRITE ${out_dir}/VST3/juce_VST3Common.h.in "${common}")
  configure_file(${out_dir}/VST3/juce_VST3Common.h.in ${out_dir}/VST3/juce_VST3Common.h COPYONLY)
  configure_file(${client_dir}/juce_audio_plugin_client_VST3.cpp ${out_dir}/juce_audio_plugin_client_VST3.cpp COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${client_dir}/VST3/juce_VST3_Wrapper.cpp
                                                                 ${common_header})
  set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
               ${out_dir}/juce_audio_plugin_client_VST3.cpp)
endfunction()
