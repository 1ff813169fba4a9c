#pragma once

#include <cstdint>
#include <string>

// What the power service of the desktop (UPower) says about the computer's power supply,
// asked once over the system D-Bus when the object is made: whether it runs on battery, and
// the kind and charge of its display device (the one the desktop shows: the battery, or
// the batteries together).
//
// Asking never holds up the caller for long: no system bus, no power service, an error, or a
// bus that does not answer in time leave the status unknown, with a reason, and the caller
// goes on. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system's.
class PowerStatus
{
public:
    // How long the bus may take, connection and every request together, before it counts as
    // absent.
    static constexpr int kAnswerTimeoutMs = 500;
    // The display device's Type when it is a battery (UPower's device kinds: 0 unknown, 1 line
    // power, 2 battery, ...).
    static constexpr std::uint32_t kTypeBattery = 2;

    // Asks the power service now.
    explicit PowerStatus(int answerTimeoutMs = kAnswerTimeoutMs);

    // A status as the power service would tell it, without asking.
    static PowerStatus Told(bool onBattery, std::uint32_t displayType, double percentage);
    // A status that could not be asked, and why.
    static PowerStatus Unknown(std::string reason);

    bool IsKnown() const { return m_known; }
    bool OnBattery() const { return m_onBattery; }
    // Of the display device; read only when the computer runs on battery (else 0).
    std::uint32_t DisplayType() const { return m_displayType; }
    double Percentage() const { return m_percentage; }
    // Why the status is unknown, in words; empty when it is known.
    const std::string& Reason() const { return m_reason; }

private:
    struct NotAsked
    {
    };
    explicit PowerStatus(NotAsked) {}

    bool m_known = false;
    bool m_onBattery = false;
    std::uint32_t m_displayType = 0;
    double m_percentage = 0.0;
    std::string m_reason;
};
