/*
 * Asks the login manager for an inhibitor lock over the system bus, sending Inhibit asynchronously
 * and running the connection until the reply arrives or one deadline passes. That single deadline
 * covers connecting and both requests. Any refusal that is neither a timeout nor a missing login
 * manager causes a second request without the lid switch. The reply callback fills in an
 * InhibitAnswer on Ask's stack. The constructor turns that answer into either a held descriptor or
 * a reason in words.
 */
#include "support/SleepInhibitor.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace
{
using InhibitClock = std::chrono::steady_clock;

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

struct BusCloser
{
    // Closing without flushing: a flush would wait, without a bound, for a bus that reads
    // nothing.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref
{
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref
{
    // Unreferencing the slot of a pending call also forgets its callback.
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// sd-bus reports failures as negative errno values, while strerror expects the positive one.
std::string ErrnoText(int negative)
{
    return std::strerror(negative < 0 ? -negative : negative);
}

// The answer to one Inhibit request, filled in by the reply's callback or by the wait.
struct InhibitAnswer
{
    enum class Kind
    {
        Pending,
        Lock,     // fd holds the lock
        Refused,  // the bus or the login manager answered with an error
        NoAnswer, // nothing came in time
        Failed,   // the connection failed, or the answer made no sense
    };
    // The wait loop in Ask keeps running only while the kind is Pending; every other kind ends it.
    Kind kind = Kind::Pending;
    int fd = -1;
    std::string errorName;
    std::string text;
};

InhibitAnswer Failure(InhibitAnswer::Kind kind, std::string text)
{
    InhibitAnswer answer;
    answer.kind = kind;
    answer.text = std::move(text);
    return answer;
}

// Always returns 0: every outcome is recorded in the answer, so the reply never becomes an error
// of sd_bus_process.
int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& answer = *static_cast<InhibitAnswer*>(userdata);
    if (const sd_bus_error* error = sd_bus_message_get_error(reply))
    {
        answer.kind = InhibitAnswer::Kind::Refused;
        answer.errorName = error->name != nullptr ? error->name : "";
        answer.text = error->message != nullptr ? error->message : "";
        return 0;
    }
    int fd = -1;
    // "h" reads a Unix file descriptor; a reply without one counts as Failed.
    if (sd_bus_message_read(reply, "h", &fd) <= 0)
    {
        answer = Failure(InhibitAnswer::Kind::Failed, "the login manager's answer holds no lock");
        return 0;
    }
    // The message owns the descriptor it carried: keep a copy of our own (not inherited by
    // programs this one starts).
    answer.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (answer.fd < 0)
        answer = Failure(InhibitAnswer::Kind::Failed,
                         "the lock cannot be kept (" + ErrnoText(errno) + ")");
    else
        answer.kind = InhibitAnswer::Kind::Lock;
    return 0;
}

std::uint64_t MicrosecondsLeft(InhibitClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - InhibitClock::now());
    // A deadline already passed gives 0 instead of a negative count, which is what ends the wait
    // loop.
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Sends one Inhibit request and runs the connection (its authentication and greeting too,
// when this is its first request) until the answer arrives or the deadline passes.
InhibitAnswer Ask(sd_bus* bus, const char* what, const std::string& who, const std::string& why,
                  InhibitClock::time_point deadline)
{
    sd_bus_message* rawCall = nullptr;
    int result = sd_bus_message_new_method_call(bus, &rawCall, kLoginService, kLoginPath,
                                                kLoginManager, "Inhibit");
    const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
    if (result >= 0)
        result = sd_bus_message_append(call.get(), "ssss", what, who.c_str(), why.c_str(),
                                       SleepInhibitor::kMode);
    if (result < 0)
        return Failure(InhibitAnswer::Kind::Failed,
                       "the request cannot be made (" + ErrnoText(result) + ")");

    InhibitAnswer answer;
    sd_bus_slot* rawSlot = nullptr;
    // A timeout of 0 would give the bus's default timeout, so at least 1 µs is passed to keep the
    // call within the deadline.
    result = sd_bus_call_async(bus, &rawSlot, call.get(), OnInhibitReply, &answer,
                               std::max<std::uint64_t>(MicrosecondsLeft(deadline), 1));
    // Declared after answer, so the slot is released first, and its callback can never write into
    // an answer that is gone.
    const std::unique_ptr<sd_bus_slot, SlotUnref> slot(rawSlot);
    if (result < 0)
        return Failure(InhibitAnswer::Kind::Failed,
                       "the system bus connection failed (" + ErrnoText(result) + ")");

    while (answer.kind == InhibitAnswer::Kind::Pending)
    {
        // A positive result means a message was handled and more may be queued, so processing
        // continues before any wait.
        result = sd_bus_process(bus, nullptr);
        if (result < 0)
            return Failure(InhibitAnswer::Kind::Failed,
                           "the system bus connection failed (" + ErrnoText(result) + ")");
        if (result > 0)
            continue;
        const std::uint64_t left = MicrosecondsLeft(deadline);
        if (left == 0)
            return Failure(InhibitAnswer::Kind::NoAnswer, {});
        // An interruption by a signal (-EINTR) just goes round the loop again, where the deadline
        // is checked.
        result = sd_bus_wait(bus, left);
        if (result < 0 && result != -EINTR)
            return Failure(InhibitAnswer::Kind::Failed,
                           "the system bus connection failed (" + ErrnoText(result) + ")");
    }
    return answer;
}

bool IsNoAnswer(const InhibitAnswer& answer)
{
    // The bus's own timeout and a missing reply count the same as the local deadline passing.
    return answer.kind == InhibitAnswer::Kind::NoAnswer ||
           (answer.kind == InhibitAnswer::Kind::Refused &&
            (answer.errorName == SD_BUS_ERROR_TIMEOUT ||
             answer.errorName == SD_BUS_ERROR_NO_REPLY));
}

bool IsNoLoginManager(const InhibitAnswer& answer)
{
    return answer.kind == InhibitAnswer::Kind::Refused &&
           (answer.errorName == SD_BUS_ERROR_SERVICE_UNKNOWN ||
            answer.errorName == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
            answer.errorName == SD_BUS_ERROR_UNKNOWN_OBJECT ||
            answer.errorName == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
            answer.errorName == SD_BUS_ERROR_UNKNOWN_METHOD);
}
} // namespace

SleepInhibitor::SleepInhibitor(const std::string& who, const std::string& why, int answerTimeoutMs)
{
    const InhibitClock::time_point deadline =
        InhibitClock::now() + std::chrono::milliseconds(answerTimeoutMs);
    sd_bus* rawBus = nullptr;
    const int opened = sd_bus_open_system(&rawBus);
    // The connection is closed on every return. A held lock survives this because answer.fd is a
    // descriptor of our own.
    const std::unique_ptr<sd_bus, BusCloser> bus(rawBus);
    if (opened < 0)
    {
        m_reason = "the system bus cannot be reached (" + ErrnoText(opened) + ")";
        return;
    }

    const char* what = kWhat;
    InhibitAnswer answer = Ask(bus.get(), what, who, why, deadline);
    // Only a genuine refusal is retried. The retry shares the deadline, so it gets only the time
    // left after the first request.
    if (answer.kind == InhibitAnswer::Kind::Refused && !IsNoAnswer(answer) &&
        !IsNoLoginManager(answer))
    {
        what = kWhatWithoutLidSwitch;
        answer = Ask(bus.get(), what, who, why, deadline);
    }

    if (answer.kind == InhibitAnswer::Kind::Lock)
    {
        m_fd = answer.fd;
        m_what = what;
    }
    else if (IsNoAnswer(answer))
        m_reason =
            "the system bus did not answer within " + std::to_string(answerTimeoutMs) + " ms";
    else if (IsNoLoginManager(answer))
        m_reason = "no login manager (systemd-logind) answers on the system bus";
    else if (answer.kind == InhibitAnswer::Kind::Refused)
        m_reason =
            "the login manager refused the lock: " +
            (answer.text.empty() ? answer.errorName : answer.text + " (" + answer.errorName + ")");
    else
        m_reason = answer.text;
}

SleepInhibitor::~SleepInhibitor()
{
    Release();
}

void SleepInhibitor::Release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    // Resetting m_fd makes a second Release, and the destructor after it, do nothing.
    m_fd = -1;
    m_what.clear();
}
