/*
 * Helpers for a death-test child: a detached timer thread that ends a hung child, and a reporter
 * that prints each failed check.
 */
#include "helpers/ChildRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void StartChildHangGuard()
{
    std::thread(
        []
        {
            std::this_thread::sleep_for(std::chrono::seconds(120));
            std::fprintf(stderr, "failed: hung\n");
            std::_Exit(3);
        })
        .detach();
}

bool Check(bool ok, const char* what)
{
    if (!ok)
        std::fprintf(stderr, "failed: %s\n", what);
    return ok;
}
