#pragma once

// Helpers for a run in a death-test child process (a run that ends the message loop for good
// must not happen in the test process itself). The child reports on its error stream and
// exits with its status.

// Failure guard: ends the child with status 3 after two minutes, so a hang fails the test
// instead of blocking the test run.
void StartChildHangGuard();

// Reports one failed check of the child on its error stream; returns ok.
bool Check(bool ok, const char* what);
