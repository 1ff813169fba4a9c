#pragma once

#include "device/VavoduDeviceID.h"
#include "sim/DacConfig.h"

#include <string>

// The simulated DACs of the device tests: a config told apart by its serial, and the identity
// the device layer gives it.
sim::DacConfig Dac(const std::string& serial);
VavoduDeviceID IdOf(const sim::DacConfig& config);
