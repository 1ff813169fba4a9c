# Writes the header that names the SHA-256 of the system file the build generates, so that
# the programs can tell the shipped file from one damaged on disk. Run at build time:
#   cmake -DVSB_FILE=<system file> -DTEMPLATE=<header template> -DHEADER=<output> -P ShippedFile.cmake
file(SHA256 "${VSB_FILE}" VUXA_SHIPPED_SHA256)
# Written only when it changes, so that a rebuild of the same file compiles nothing again.
configure_file("${TEMPLATE}" "${HEADER}" @ONLY)
