# Helpers for our JUCE targets (plug-in, command-line host, editors). Included by the directories that define
# JUCE targets; what it sets up below applies to the whole tree.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

# Debian builds JUCE's audio-format readers against the system codecs but its CMake package does not link them:
# link PkgConfig::VELMORA_CODECS wherever juce_audio_formats is used.
pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET GLOBAL flac vorbis vorbisenc vorbisfile ogg)

# JUCE is not ours to fix, and GCC 12 warns inside it (-Wdangling-pointer in juce_ListenerList.h, …): those
# warnings would bury ours. Our targets carry -Wall -Wextra through velmora_options; JUCE keeps quiet:
# - its module sources, which compile inside every target that links a module, with that target's flags, compile
#   with warnings off. Source properties are per directory, so they are set in every directory of the tree, once
#   all are read: a directory that adds a JUCE program later needs nothing of its own.
# - its headers are system headers in our files (the module targets are SYSTEM), as in velmora_use_juce_headers.
function(_velmora_quiet_juce_in dir)
  file(GLOB _sources ${JUCE_MODULES_DIR}/*/*.cpp ${JUCE_MODULES_DIR}/*/*.mm)
  set_source_files_properties(${_sources} DIRECTORY ${dir} PROPERTIES COMPILE_OPTIONS -w)
  get_property(_subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    _velmora_quiet_juce_in(${_subdirectory})
  endforeach()
endfunction()

function(_velmora_quiet_juce)
  get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER _targets INCLUDE REGEX "^juce_")
  set_target_properties(${_targets} PROPERTIES SYSTEM TRUE)
  _velmora_quiet_juce_in(${CMAKE_SOURCE_DIR})
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _velmora_quiet_juce)
