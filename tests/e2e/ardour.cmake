# Ardour 7 loads the built Velmora.vst3 headlessly (ardour7-lua on the dummy backend) and exports audio through it.
# VELMORA_E2E_EXPECT_SUB_OCTAVE (host.cmake) also switches on the sub-octave check of Ardour's export.
add_test(NAME e2e_ardour COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ardour/run.sh)
set_tests_properties(e2e_ardour PROPERTIES
  LABELS e2e
  TIMEOUT 300
  ENVIRONMENT "VELMORA_BUNDLE=${VELMORA_VST3_BUNDLE};VELMORA_WAV_SUMMARY=${PROJECT_SOURCE_DIR}/tools/wav-summary;VELMORA_EXPECT_SUB_OCTAVE=$<BOOL:${VELMORA_E2E_EXPECT_SUB_OCTAVE}>;VELMORA_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/e2e_ardour")
