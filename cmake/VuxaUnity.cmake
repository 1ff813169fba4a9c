# Unity builds for the project's own targets (never for JUCE's module sources in vuxa_juce).
# Each batch of our sources is compiled as one translation unit, so the large precompiled
# JUCE header is loaded once per batch instead of once per file: CI, which builds three
# folders from a cold cache, turns it on (scripts/build.sh sets VUXA_UNITY from the
# environment). Developers' builds stay per-file for small incremental rebuilds and to keep
# every file including what it uses.
option(VUXA_UNITY "Compile the project's own targets in unity batches" OFF)
set(VUXA_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per unity batch when VUXA_UNITY is on")

# GCC warns about a class whose base lives in an anonymous namespace unless the class is
# defined in the main file; in a batch every source is an included file, so each test
# fixture in an anonymous namespace would be reported. Per-file builds keep the warning
# (for headers, where it matters).
function(vuxa_unity target)
  if(VUXA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${VUXA_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
