# The JUCE modules, compiled once per build configuration into one static library.
#
# JUCE's module targets are INTERFACE libraries that carry their .cpp files as interface
# sources; linking them to an executable would compile JUCE again for each executable.
# They are linked privately here, and the headers and settings they need are forwarded as
# this library's own interface, so consumers see the module headers without the sources.

set(VUXA_JUCE_MODULES
    juce_core
    juce_events
    juce_data_structures
    juce_graphics
    juce_gui_basics)

set(VUXA_JUCE_SETTINGS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_CURL=1
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=0
    JUCE_USE_XSHM=1
    JUCE_USE_XRENDER=0
    JUCE_USE_XCURSOR=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_APPLICATION_NAME_STRING="${VUXA_PRODUCT_NAME} v${PROJECT_VERSION}"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

add_library(vuxa_juce STATIC)
foreach(module IN LISTS VUXA_JUCE_MODULES)
  target_link_libraries(vuxa_juce PRIVATE juce::${module})
  target_compile_definitions(vuxa_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

# The cryptography module (the SHA-256 of the update journal) is compiled in too. No other
# module looks for it, so its availability flag stays private: made public, it would change
# the flags of every file of every consumer and rebuild them all for nothing.
target_link_libraries(vuxa_juce PRIVATE juce::juce_cryptography)

get_target_property(VUXA_JUCE_INCLUDES juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(vuxa_juce SYSTEM PUBLIC ${VUXA_JUCE_INCLUDES})
# With its debug checks on, JUCE prints its version on standard error as a program starts; a
# command-line program's standard error carries its own messages only. Only JUCE's own sources
# read the setting, so it stays private to this library.
target_compile_definitions(vuxa_juce PRIVATE JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
# Debug builds and the builds with assertions on (VUXA_ASSERTIONS, the sanitizer builds) get
# JUCE's debug checks; those also route JUCE's assertion messages through juce::Logger.
set(VUXA_JUCE_DEBUG "$<OR:$<CONFIG:Debug>,$<BOOL:${VUXA_ASSERTIONS}>>")
target_compile_definitions(vuxa_juce PUBLIC ${VUXA_JUCE_SETTINGS} LINUX=1
  $<${VUXA_JUCE_DEBUG}:DEBUG=1> $<${VUXA_JUCE_DEBUG}:_DEBUG=1>
  $<$<NOT:${VUXA_JUCE_DEBUG}>:NDEBUG=1> $<$<BOOL:${VUXA_ASSERTIONS}>:JUCE_LOG_ASSERTIONS=1>)
target_compile_features(vuxa_juce PUBLIC cxx_std_17)
# JUCE's own sources are third-party code: keep their warnings out of our build log. Their
# debug information is line tables only (-g1: stack traces and breakpoints by line): full
# information for JUCE's largest module took a quarter of its compile time.
target_compile_options(vuxa_juce PRIVATE -w $<$<CONFIG:RelWithDebInfo>:-g1>)
# In the ASan+UBSan build JUCE's own sources keep AddressSanitizer, so that an overflow inside
# the framework, in a callback of ours or on data we gave it, is still caught, but leave out
# the undefined-behaviour checks, which are for our code (which keeps them, and so does every
# JUCE header function our code compiles; the fuzz build keeps them in the JUCE parsers that
# outside input reaches): on JUCE's largest module they more than doubled the compile
# (juce_gui_basics on one core: 290 s with both, 131 s with ASan alone).
if(VUXA_ASAN)
  target_compile_options(vuxa_juce PRIVATE -fno-sanitize=undefined)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(VUXA_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)
target_link_libraries(vuxa_juce PUBLIC
  CURL::libcurl PNG::PNG JPEG::JPEG PkgConfig::VUXA_FREETYPE Threads::Threads ${CMAKE_DL_LIBS} rt)

# Most of a translation unit's compile time is spent parsing JUCE's headers; a precompiled
# header parses them once. vuxa_juce_pch makes it (one empty source with the project's own
# options) and every target of ours reuses that one file, as all of them see the same
# definitions and options, instead of each compiling its own. The sanitizer builds in CI
# depend on this to stay fast.
option(VUXA_PCH "Precompile the JUCE headers" ON)
set(VUXA_JUCE_PCH_HEADERS <juce_core/juce_core.h> <juce_events/juce_events.h>
    <juce_graphics/juce_graphics.h> <juce_gui_basics/juce_gui_basics.h>)
if(VUXA_PCH)
  set(VUXA_PCH_SOURCE "${CMAKE_BINARY_DIR}/generated/JucePch.cpp")
  file(CONFIGURE OUTPUT "${VUXA_PCH_SOURCE}"
       CONTENT "// The precompiled JUCE header is made with this file's options.\n")
  add_library(vuxa_juce_pch OBJECT "${VUXA_PCH_SOURCE}")
  target_link_libraries(vuxa_juce_pch PRIVATE vuxa_juce)
  vuxa_warnings(vuxa_juce_pch)
  vuxa_unity(vuxa_juce_pch)
  target_precompile_headers(vuxa_juce_pch PRIVATE ${VUXA_JUCE_PCH_HEADERS})
endif()
function(vuxa_use_juce_pch target)
  if(VUXA_PCH)
    target_precompile_headers(${target} REUSE_FROM vuxa_juce_pch)
  endif()
endfunction()

# Sources that reach JUCE's X display connection need its X11 declarations, which come with the
# X headers; those stay out of the shared precompiled header and of the other sources' batches.
function(vuxa_x11_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
    SKIP_UNITY_BUILD_INCLUSION ON COMPILE_DEFINITIONS JUCE_GUI_BASICS_INCLUDE_XHEADERS=1)
endfunction()
