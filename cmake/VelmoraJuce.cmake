# Helpers for our JUCE targets (plug-in, command-line host, editors).
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

# Debian builds JUCE's audio-format readers against the system codecs but its CMake package does not link them:
# link PkgConfig::VELMORA_CODECS wherever juce_audio_formats is used.
pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET GLOBAL flac vorbis vorbisenc vorbisfile ogg)

# JUCE's module sources compile inside each target that links a module. Our targets carry -Wall -Wextra through
# velmora_options; JUCE's own sources are not ours to fix (GCC 12 warns inside them), so they compile quietly.
# Source properties are per directory: call this in every directory that defines a JUCE target.
function(velmora_quiet_juce_sources)
  file(GLOB _juce_sources ${JUCE_MODULES_DIR}/*/*.cpp ${JUCE_MODULES_DIR}/*/*.mm)
  set_source_files_properties(${_juce_sources} PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
