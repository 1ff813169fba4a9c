# Warnings for every target the project writes (never for JUCE's own sources in vuxa_juce).
# CI turns them into errors: scripts/build.sh sets VUXA_WERROR from the environment.
option(VUXA_WERROR "Treat warnings in the project's own targets as errors" OFF)

function(vuxa_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VUXA_WERROR}>:-Werror>)
endfunction()
