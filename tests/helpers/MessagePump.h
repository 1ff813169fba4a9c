#pragma once

#include <functional>

// Runs the JUCE message loop on the calling (message) thread until the condition holds.
// The time limit only turns a hang into a failure; it is not part of any expectation.
bool PumpMessagesUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// Runs the message loop for the given number of short slices (lets queued messages and
// waiting callbacks through).
void PumpMessages(int slices = 1);
