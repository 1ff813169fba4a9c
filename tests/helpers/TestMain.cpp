#include "helpers/AssertionLogger.h"
#include "helpers/ScopedEnvironment.h"
#include "helpers/TempFolder.h"
#include "helpers/XProtocolErrors.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// One main for every test executable: JUCE's message manager exists for the whole run and
// the calling thread is its message thread, so tests can pump it and build components.
// A JUCE assertion fails the test it happens in, or the run when it happens outside a test
// (JUCE's shutdown, the leak detector at static destruction). X protocol errors are
// ignored as in the updater, so a window that vanishes on a shared display ends no test.
// The state folder is the run's own, so no update a test runs lands in the user's journal.
// No test, nor a program it starts, reaches the machine's system bus (an update asks it for a
// sleep lock): the address names nothing, unless a test makes a bus of its own
// (PrivateSystemBus).
int main(int argc, char** argv)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus-in-tests", 1);
    ::testing::InitGoogleTest(&argc, argv);
    AssertionLogger& logger = AssertionLogger::Install();
    IgnoreXProtocolErrors();
    int result = 0;
    {
        const TempFolder state("vuxa-state");
        const ScopedEnvironment stateHome("XDG_STATE_HOME", state.Path());
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    logger.MainEnded();
    return logger.ExitCode(result);
}
