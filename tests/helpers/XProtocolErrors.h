#pragma once

// Makes this process live with X protocol errors as the updater does: JUCE ignores them in an
// application (a window can vanish between a request about it and the answer), but leaves
// Xlib's default in any other process, which prints the error and exits.
void IgnoreXProtocolErrors();
