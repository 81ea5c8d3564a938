# JUCE for our targets (plug-in, command-line host, editors, web integration and their tests): the one place that
# finds JUCE, names the JUCE settings our code compiles with, and keeps JUCE's own warnings out of our build.
# Included once, from the top-level CMakeLists.txt, when the tree builds with JUCE.
include_guard(GLOBAL)

# The parameter code relies on 7.0.5's VST3 wrapper (it numbers parameters from paramID and ignores an override of
# getParameterID()). EXACT: only 7.0.5 will do, whatever version rule a JUCE package ships (Debian's is exact too).
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian builds JUCE's audio-format readers against the system codecs but its CMake package does not link them:
# link PkgConfig::VELMORA_CODECS wherever juce_audio_formats is used.
pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET GLOBAL flac vorbis vorbisenc vorbisfile ogg)

# Our JUCE settings, given once: every target of ours that sees JUCE links velmora_juce_settings (PUBLIC where the
# setting changes what JUCE's headers declare, so that everything linked with it sees the same classes).
# - JUCE 7's own browser is never used: on Linux it spins a core and runs GTK inside the host; ours is in webview/.
# - No curl: nothing of ours uses the network. No splash screen, no usage reports.
# - The VST3 does not replace a VST2: such a module takes its class ids from the VST2 id and gives its state chunk a
#   VST2-style header.
# - FLAC and Ogg Vorbis files are read through Debian's codecs (PkgConfig::VELMORA_CODECS, linked where
#   juce_audio_formats is).
# Programs that run JUCE's modal loops (velmora-host, the web view's window test) allow them themselves; a plug-in
# never does.
add_library(velmora_juce_settings INTERFACE)
target_compile_definitions(velmora_juce_settings INTERFACE
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1)

# velmora_use_juce_headers(TARGET [PRIVATE|PUBLIC|INTERFACE] MODULE...)
# Gives TARGET (PRIVATE unless said otherwise) the headers, as system headers, and the definitions of JUCE's
# modules without compiling the modules into it: the plug-in (or a test's JUCE library) compiles them once, so a
# static library of ours never carries a second copy. TARGET links velmora_juce_settings itself.
function(velmora_use_juce_headers target)
  set(_scope PRIVATE)
  if(ARGV1 MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
    set(_scope ${ARGV1})
    list(POP_FRONT ARGN)
  endif()
  foreach(_module IN LISTS ARGN)
    target_include_directories(${target} SYSTEM ${_scope}
      $<TARGET_PROPERTY:juce::${_module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} ${_scope}
      $<TARGET_PROPERTY:juce::${_module},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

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
