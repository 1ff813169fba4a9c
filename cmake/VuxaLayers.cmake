# One static library per folder of src/, vuxa_<folder>, linked to the folders it may use and
# to no other; vuxa_core links them all (the name the programs, tests and benchmarks use).
#
# The graph is the table in scripts/layers.sh (read from there, so there is one). Each folder
# has an include root of its own that holds that folder alone (build/layers/<folder>/<folder>
# links to src/<folder>), and a library sees the roots of itself and of what it links: an
# include that goes the wrong way does not compile.

set(VUXA_LAYERS_SCRIPT "${CMAKE_SOURCE_DIR}/scripts/layers.sh")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${VUXA_LAYERS_SCRIPT}")
set(VUXA_LAYER_LINE "^  \\[([a-z]+)\\]=\"([a-z ]*)\"$")
file(STRINGS "${VUXA_LAYERS_SCRIPT}" VUXA_LAYER_LINES REGEX "${VUXA_LAYER_LINE}")
set(VUXA_FOLDERS "")
foreach(line IN LISTS VUXA_LAYER_LINES)
  string(REGEX MATCH "${VUXA_LAYER_LINE}" _ "${line}")
  list(APPEND VUXA_FOLDERS "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" VUXA_USES_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

file(GLOB VUXA_SRC_ENTRIES LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*")
foreach(entry IN LISTS VUXA_SRC_ENTRIES)
  get_filename_component(folder "${entry}" NAME)
  if(IS_DIRECTORY "${entry}" AND NOT folder IN_LIST VUXA_FOLDERS)
    message(FATAL_ERROR "src/${folder}/ is a folder scripts/layers.sh does not know: add it there")
  endif()
endforeach()

# A static library links nothing itself: its sources need only the headers of what it
# uses, not the libraries built, so the folders compile side by side.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

add_library(vuxa_core INTERFACE)
foreach(folder IN LISTS VUXA_FOLDERS)
  set(root "${CMAKE_BINARY_DIR}/layers/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  # main() of the two programs stays out of the libraries.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp"
       "${CMAKE_SOURCE_DIR}/src/${folder}/*.h")
  list(FILTER sources EXCLUDE REGEX "/src/(app|cli)/Main\\.cpp$")
  set(target vuxa_${folder})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${root}" "${VUXA_GENERATED_DIR}")
  target_link_libraries(${target} PUBLIC vuxa_juce nlohmann_json::nlohmann_json Threads::Threads)
  foreach(used IN LISTS VUXA_USES_${folder})
    target_link_libraries(${target} PUBLIC vuxa_${used})
  endforeach()
  vuxa_warnings(${target})
  vuxa_unity(${target})
  vuxa_use_juce_pch(${target})
  target_link_libraries(vuxa_core INTERFACE ${target})
endforeach()
