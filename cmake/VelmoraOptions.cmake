# Compile options every target of ours carries. Link `velmora_options` (PRIVATE) into each of our targets;
# third-party code (JUCE's modules) does not get our warning flags.
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE
  -Wall -Wextra
  # The signal path must compute the same bits on every build: no fused multiply-add, no fast-math.
  -ffp-contract=off -fno-fast-math)

if(VELMORA_SANITIZER STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VELMORA_SANITIZER STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The lock-free queue headers use standalone fences, which GCC warns ThreadSanitizer cannot model; the
    # hand-over itself is annotated for it (runtime/EventQueue.h).
    add_compile_options(-Wno-tsan)
  endif()
elseif(VELMORA_SANITIZER STREQUAL "fuzzer")
  # Libraries get coverage instrumentation; each fuzz target adds -fsanitize=fuzzer at its link.
  set(_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
if(_san)
  # Whole tree, so the libraries the tests link are instrumented too.
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
