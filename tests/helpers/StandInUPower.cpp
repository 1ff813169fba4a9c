#include "helpers/StandInUPower.h"

#include "helpers/StandInLogind.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

namespace
{
constexpr const char* kUPowerPython = "/usr/bin/python3";
constexpr const char* kUPowerService = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kUPowerMock = "org.freedesktop.DBus.Mock";
} // namespace

std::string StandInUPower::Unavailable()
{
    return StandInLogind::Unavailable();
}

StandInUPower::StandInUPower(const PrivateSystemBus& bus, const Supply& supply)
{
    if (!bus.IsValid())
        return;
    // For onBattery true this builds {"OnBattery": true}.
    const std::string parameters =
        std::string("{\"OnBattery\": ") + (supply.onBattery ? "true" : "false") + "}";
    m_program = std::make_unique<SpawnedProgram>(
        std::vector<std::string>{kUPowerPython, "-m", "dbusmock", "--system", "--template",
                                 "upower", "--parameters", parameters},
        bus.Folder().Path() + "/upower.log");
    if (!m_program->Started() || !bus.WaitForOwner(kUPowerService))
    {
        ADD_FAILURE() << "the stand-in power service did not start";
        return;
    }
    sd_bus* connection = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_open_system(&connection);
    // The percentage is sent both as the percentage and as the energy, against a full energy of
    // 100, so a 40% supply reports an energy of 40 of 100.
    if (result >= 0)
        // Type, state (2: discharging), percentage, energy, full, rate, time to empty and to
        // full, present, icon name, warning level (1: none).
        result = sd_bus_call_method(connection, kUPowerService, kUPowerPath, kUPowerMock,
                                    "SetupDisplayDevice", &error, nullptr, "uuddddxxbsu",
                                    supply.displayType, supply.onBattery ? 2u : 1u,
                                    supply.percentage, supply.percentage, 100.0, 10.0,
                                    std::int64_t{600}, std::int64_t{0}, 1, "battery", 1u);
    // If the bus could not be opened, the error was never filled, hence 'no bus'. The error and
    // the connection are released on both paths.
    if (result < 0)
        ADD_FAILURE() << "the stand-in's display device cannot be set up: "
                      << (error.message != nullptr ? error.message : "no bus");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(connection);
    // Valid only when the display device was set up, not merely when the mock started.
    m_valid = result >= 0;
}
