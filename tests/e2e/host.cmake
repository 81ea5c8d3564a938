# velmora-host against the built Velmora.vst3: what a host sees, state round trips, offline renders.

set(_host_dir ${CMAKE_CURRENT_LIST_DIR}/host)
set(_host_env
  "VELMORA_HOST=${VELMORA_HOST}"
  "VELMORA_BUNDLE=${VELMORA_VST3_BUNDLE}"
  "VELMORA_WAV_SUMMARY=${PROJECT_SOURCE_DIR}/tools/wav-summary"
  "VELMORA_EXPECT_SUB_OCTAVE=$<BOOL:${VELMORA_E2E_EXPECT_SUB_OCTAVE}>")

function(_velmora_host_test name)
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_test(NAME ${name} COMMAND bash ${_host_dir}/${ARGN})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "${_host_env};VELMORA_WORK_DIR=${_work}")
endfunction()

_velmora_host_test(e2e_host_info check-info.sh ${_host_dir}/expected-info.txt)
_velmora_host_test(e2e_host_state_default check-state.sh)
_velmora_host_test(e2e_host_state_changed check-state.sh
  --set Dry=0.25 --set Wave=1 --set InstrumentRange=1 --set HighPassFilter=0.75 --set Sub-2=0.6
  -- "Dry=0.25" "Wave=Full" "InstrumentRange=High" "HighPassFilter=0.75" "Sub-2=0.60")
_velmora_host_test(e2e_host_state_program check-state.sh --set Program=1 -- "Program=Velmora" "Dry=1.00")
# A chosen program applies at the start of the very next block.
_velmora_host_test(e2e_host_program_one_block check-state.sh --blocks 1 --set Program=1 -- "Program=Velmora" "Dry=1.00")
_velmora_host_test(e2e_host_render_blocks check-render.sh)
_velmora_host_test(e2e_host_sub_octave check-sub-octave.sh)
_velmora_host_test(e2e_host_usage check-usage.sh)
_velmora_host_test(e2e_host_editor check-editor.sh)
