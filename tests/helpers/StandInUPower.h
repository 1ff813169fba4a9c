#pragma once

#include "helpers/PrivateSystemBus.h"
#include "helpers/SpawnedProgram.h"

#include <cstdint>
#include <memory>
#include <string>

// A stand-in for the power service on a private system bus: python3-dbusmock's upower
// template, run by Debian's own /usr/bin/python3, telling whether the computer runs on battery
// and its display device's kind and charge.
class StandInUPower
{
public:
    struct Supply
    {
        bool onBattery = false;
        std::uint32_t displayType = 2; // 2: a battery
        double percentage = 100.0;
    };

    // Empty when the stand-in can run here, else what is missing.
    static std::string Unavailable();

    // Starts it on the bus, sets the supply up and waits until it answers there.
    StandInUPower(const PrivateSystemBus& bus, const Supply& supply);

    bool IsValid() const { return m_valid; }

private:
    std::unique_ptr<SpawnedProgram> m_program;
    bool m_valid = false;
};
