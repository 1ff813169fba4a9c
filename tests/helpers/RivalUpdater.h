#pragma once

#include "platform/Status.h"
#include "sim/SimKernel.h"

// Another updater taking a DAC: opens a connection of its own to the first plugged DAC,
// straight on the kernel, and sends the update's ready command from it. Success when the
// DAC accepted it (that connection holds the DAC's update from then on); the failed call's
// status, or kStatusError when the DAC refused.
platform::Status RivalTakesTheDac(sim::SimKernel& kernel);
