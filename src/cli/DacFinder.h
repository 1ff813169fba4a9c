#pragma once

#include "device/CZQDacControl.h"

#include <string>
#include <vector>

// Finds the command line's DACs among those the driver has found, by serial.
class DacFinder
{
public:
    // The serials of the DACs present, in the order the driver found them.
    static std::vector<std::string> PresentSerials();
    // Makes the DAC with this serial the DAC control's current one; false when none is present.
    static bool Select(CZQDacControl& control, const std::string& serial);
};
