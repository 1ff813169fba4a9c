/*
 * Asks the UPower service over the system D-Bus whether the computer runs on battery and, only
 * then, for the display device's kind and charge. The constructor reads OnBattery, calls
 * GetDisplayDevice and reads Type and Percentage from the returned device path. Each request goes
 * through CallPower, which sends it asynchronously and runs the connection itself against one
 * deadline set at the start, so the timeout bounds all requests together. The first failing
 * request stops the sequence, and WhyPowerUnknown turns its reply into the reason.
 */
#include "support/PowerStatus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace
{
using PowerClock = std::chrono::steady_clock;

constexpr const char* kPowerService = "org.freedesktop.UPower";
constexpr const char* kPowerPath = "/org/freedesktop/UPower";
constexpr const char* kPowerInterface = "org.freedesktop.UPower";
constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct PowerBusCloser
{
    // Closing without flushing: a flush would wait, without a bound, for a bus that reads
    // nothing.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct PowerMessageUnref
{
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct PowerSlotUnref
{
    // Unreferencing the slot of a pending call also forgets its callback.
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using PowerMessage = std::unique_ptr<sd_bus_message, PowerMessageUnref>;

std::string PowerErrnoText(int negative)
{
    // sd-bus reports failures as negative errno values; the sign is dropped, so either sign gives
    // the same text.
    return std::strerror(negative < 0 ? -negative : negative);
}

// The reply to one call, or why there is none.
struct PowerReply
{
    PowerMessage message; // the reply when it was no error
    std::string error;    // the bus's or the service's error name
    std::string text;     // its message, or what failed on this side
    bool timedOut = false;
    bool pending = true;
};

int OnPowerReply(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    // Runs inside sd_bus_process when the reply or the bus's timeout error arrives; userdata is
    // the PowerReply local to CallPower.
    auto& reply = *static_cast<PowerReply*>(userdata);
    reply.pending = false;
    if (const sd_bus_error* error = sd_bus_message_get_error(message))
    {
        reply.error = error->name != nullptr ? error->name : "";
        reply.text = error->message != nullptr ? error->message : "";
        return 0;
    }
    // A success reply gets its own reference so it outlives the callback.
    reply.message.reset(sd_bus_message_ref(message));
    return 0;
}

std::uint64_t PowerMicrosecondsLeft(PowerClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - PowerClock::now());
    // A deadline already passed gives 0, not a wrapped-around huge value.
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Sends one call and runs the connection (its authentication and greeting too, on its first
// call) until the reply arrives or the deadline passes.
PowerReply CallPower(sd_bus* bus, PowerClock::time_point deadline, const char* path,
                     const char* interface, const char* member,
                     const std::function<int(sd_bus_message*)>& append)
{
    PowerReply reply;
    sd_bus_message* rawCall = nullptr;
    int result =
        sd_bus_message_new_method_call(bus, &rawCall, kPowerService, path, interface, member);
    const PowerMessage call(rawCall);
    if (result >= 0 && append)
        result = append(call.get());
    sd_bus_slot* rawSlot = nullptr;
    if (result >= 0)
        result = sd_bus_call_async(bus, &rawSlot, call.get(), OnPowerReply, &reply,
                                   std::max<std::uint64_t>(PowerMicrosecondsLeft(deadline), 1));
    // Released when CallPower returns, even early, which drops the pending call and its callback
    // before reply could be written again.
    const std::unique_ptr<sd_bus_slot, PowerSlotUnref> slot(rawSlot);
    while (result >= 0 && reply.pending)
    {
        result = sd_bus_process(bus, nullptr);
        // A positive result means work was done; processing again before waiting drains everything
        // queued.
        if (result != 0)
            continue;
        const std::uint64_t left = PowerMicrosecondsLeft(deadline);
        if (left == 0)
        {
            // The deadline can pass here before the bus's own timeout error arrives;
            // WhyPowerUnknown treats both as a timeout.
            reply.timedOut = true;
            return reply;
        }
        result = sd_bus_wait(bus, left);
        // A signal interrupting the wait is no failure; the loop processes and waits again.
        if (result == -EINTR)
            result = 0;
    }
    // A negative result from building, appending, sending, processing or waiting ends here.
    if (result < 0)
    {
        reply.pending = false;
        reply.text = "the system bus connection failed (" + PowerErrnoText(result) + ")";
    }
    return reply;
}

// One property, read from a Properties.Get reply whose variant holds the given type.
template <typename Value>
bool ReadPowerVariant(const PowerReply& reply, char type, const char* contents, Value& value)
{
    // No message (an error or timeout) or a variant of another type reads as false.
    if (!reply.message ||
        sd_bus_message_enter_container(reply.message.get(), SD_BUS_TYPE_VARIANT, contents) <= 0)
        return false;
    const char types[2] = {type, 0};
    // sd-bus reads a boolean into an int, which is why OnBattery is read into an int.
    return sd_bus_message_read(reply.message.get(), types, &value) > 0;
}

PowerReply GetPowerProperty(sd_bus* bus, PowerClock::time_point deadline, const char* path,
                            const char* interface, const char* name)
{
    return CallPower(bus, deadline, path, kProperties, "Get",
                     [&](sd_bus_message* call)
                     { return sd_bus_message_append(call, "ss", interface, name); });
}

// Why a reply did not serve, in words.
std::string WhyPowerUnknown(const PowerReply& reply, int answerTimeoutMs)
{
    // Checked in order: timeouts, then a missing service, object or member, then any other error,
    // then a local failure; a reply that arrived but held the wrong type reaches the last line.
    if (reply.timedOut || reply.error == SD_BUS_ERROR_TIMEOUT ||
        reply.error == SD_BUS_ERROR_NO_REPLY)
        return "the system bus did not answer within " + std::to_string(answerTimeoutMs) + " ms";
    if (reply.error == SD_BUS_ERROR_SERVICE_UNKNOWN ||
        reply.error == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
        reply.error == SD_BUS_ERROR_UNKNOWN_OBJECT ||
        reply.error == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
        reply.error == SD_BUS_ERROR_UNKNOWN_METHOD || reply.error == SD_BUS_ERROR_UNKNOWN_PROPERTY)
        return "no power service (UPower) answers on the system bus";
    if (!reply.error.empty())
        return "the power service answered with an error: " +
               (reply.text.empty() ? reply.error : reply.text + " (" + reply.error + ")");
    if (!reply.text.empty())
        return reply.text;
    return "the power service's answer makes no sense";
}
} // namespace

PowerStatus::PowerStatus(int answerTimeoutMs)
{
    const PowerClock::time_point deadline =
        PowerClock::now() + std::chrono::milliseconds(answerTimeoutMs);
    sd_bus* rawBus = nullptr;
    const int opened = sd_bus_open_system(&rawBus);
    // Closes the bus on every return below; when opening failed the pointer is null and nothing is
    // closed.
    const std::unique_ptr<sd_bus, PowerBusCloser> bus(rawBus);
    if (opened < 0)
    {
        m_reason = "the system bus cannot be reached (" + PowerErrnoText(opened) + ")";
        return;
    }

    const PowerReply onBattery =
        GetPowerProperty(bus.get(), deadline, kPowerPath, kPowerInterface, "OnBattery");
    int onBatteryValue = 0;
    if (!ReadPowerVariant(onBattery, SD_BUS_TYPE_BOOLEAN, "b", onBatteryValue))
    {
        m_reason = WhyPowerUnknown(onBattery, answerTimeoutMs);
        return;
    }
    m_onBattery = onBatteryValue != 0;
    // Off battery the status is complete: type and percentage stay 0 and no further requests go
    // out.
    if (!m_onBattery)
    {
        m_known = true;
        return;
    }

    const PowerReply display =
        CallPower(bus.get(), deadline, kPowerPath, kPowerInterface, "GetDisplayDevice", {});
    const char* devicePath = nullptr;
    // The reply's one value is the display device's object path.
    if (!display.message || sd_bus_message_read(display.message.get(), "o", &devicePath) <= 0)
    {
        m_reason = WhyPowerUnknown(display, answerTimeoutMs);
        return;
    }
    const std::string device = devicePath;
    const PowerReply type =
        GetPowerProperty(bus.get(), deadline, device.c_str(), kDeviceInterface, "Type");
    if (!ReadPowerVariant(type, SD_BUS_TYPE_UINT32, "u", m_displayType))
    {
        m_reason = WhyPowerUnknown(type, answerTimeoutMs);
        return;
    }
    const PowerReply percentage =
        GetPowerProperty(bus.get(), deadline, device.c_str(), kDeviceInterface, "Percentage");
    if (!ReadPowerVariant(percentage, SD_BUS_TYPE_DOUBLE, "d", m_percentage))
    {
        m_reason = WhyPowerUnknown(percentage, answerTimeoutMs);
        return;
    }
    m_known = true;
}

PowerStatus PowerStatus::Told(bool onBattery, std::uint32_t displayType, double percentage)
{
    // NotAsked selects the private constructor, which leaves the bus alone.
    PowerStatus status{NotAsked{}};
    status.m_known = true;
    status.m_onBattery = onBattery;
    // Off battery the type and charge are zeroed, as the asking constructor leaves them.
    status.m_displayType = onBattery ? displayType : 0;
    status.m_percentage = onBattery ? percentage : 0.0;
    return status;
}

PowerStatus PowerStatus::Unknown(std::string reason)
{
    PowerStatus status{NotAsked{}};
    status.m_reason = std::move(reason);
    return status;
}
