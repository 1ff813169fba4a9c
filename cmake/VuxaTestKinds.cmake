# How the tests share the machine when scripts/test.sh runs them. It gives ctest a resource
# file with one "cores" slot per core and a number of "waits" slots: a test that computes
# holds a core; a test that spends its time waiting on the product's real pacing (whole
# updates, about 36 s each) holds a "waits" slot, so those run beside the others instead of
# taking a core each to sleep on. Waiting tests start first (their cost): they are the
# longest. Without a resource file (a plain ctest -j) these properties are ignored.
#   set_tests_properties(<test> PROPERTIES ... ${VUXA_TEST_COMPUTES})
#   set_tests_properties(<test> PROPERTIES ... ${VUXA_TEST_WAITS})
set(VUXA_TEST_COMPUTES RESOURCE_GROUPS cores:1)
set(VUXA_TEST_WAITS RESOURCE_GROUPS waits:1 COST 1000)
