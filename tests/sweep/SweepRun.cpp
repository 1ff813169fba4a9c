/*
 * Runs one whole update of a system file through CSpiUpdate against a newly made simulated kernel
 * and DAC, optionally with one fault at message n, and turns the outcome into a verdict. MessageAt
 * maps n onto the fault-free message order, so a wrong reply can be aimed at the right command
 * send. During the run a call sink counts update messages and accepted status polls into a shared
 * Watch. A call hook compares the engine's progress with those counts before every driver call.
 * Afterwards RunOnce checks the error text, the listener calls, the progress, the DAC's commit
 * outcome and, after a re-plug, the firmware the DAC runs.
 */
#include "SweepRun.h"

#include "device/CZQDacControlSingleton.h"
#include "helpers/MessagePump.h"
#include "helpers/VirtualSleeper.h"
#include "platform/NameTable.h"
#include "platform/ScopedDefaultBackend.h"
#include "protocol/DacProtocol.h"
#include "sim/FirmwareImage.h"
#include "sim/SimKernel.h"
#include "update/CSpiUpdate.h"
#include "update/CSpiUpdateListener.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace
{
constexpr std::uint32_t kCustomMessageSelector = 29;
constexpr std::uint8_t kOldFirmware = 0x14;
constexpr std::uint8_t kNewFirmware = 0x15;
constexpr std::uint32_t kBlocks = 4096;
// The engine's own bounds (51 start sends, 51 polls per block, 51 finish sends) keep a run
// well below this; a run that goes past it does not end by itself.
constexpr std::uint64_t kMessageCap = 2 + 51 + kBlocks * 62 + 51 + 11;

// Message n of a fault-free update: a command (with its code and how many of that command
// came before it) or a data byte.
struct Message
{
    bool command = false;
    std::uint8_t code = 0;
    std::uint32_t earlier = 0; // sends of the same command before this one
};

// Fault-free order: n=1 is ready, n=2 is start, then each block sends 11 frame bytes and one
// status poll, and finish comes after the last poll. For n=26, (26-3)%12 is 11, so it is a status
// poll with 1 earlier poll; n=49155 is the finish.
Message MessageAt(std::uint32_t n)
{
    const std::uint32_t lastPoll = 2 + kBlocks * 12;
    if (n == 1)
        return {true, protocol::kCommandUpdateReady, 0};
    if (n == 2)
        return {true, protocol::kCommandUpdateStart, 0};
    if (n <= lastPoll)
    {
        const std::uint32_t inBlock = (n - 3) % 12; // 0-10 the frame, 11 its status poll
        if (inBlock == 11)
            return {true, protocol::kCommandUpdateStatus, (n - 3) / 12};
        return {};
    }
    if (n == lastPoll + 1)
        return {true, protocol::kCommandUpdateFinish, 0};
    return {};
}

// A reply that no step accepts: 2 is accepted by the status poll only, so ready, start and
// finish get it; the status poll gets 3.
std::uint8_t WrongReply(std::uint8_t command)
{
    return command == protocol::kCommandUpdateStatus ? 3 : 2;
}

// Any of the three accepted answers counts as a confirmation.
bool Accepted(std::uint8_t reply)
{
    return reply == protocol::kAnswerAccepted || reply == protocol::kAnswerAcceptedAlt1 ||
           reply == protocol::kAnswerAcceptedAlt2;
}

// Counts state-change notifications; a run must deliver exactly one.
class OnceListener final : public CSpiUpdateListener
{
public:
    void OnSpiUpdateStateChanged() override { ++m_calls; }
    std::atomic<int> m_calls{0};
};

// What the DAC confirmed and the first moment the progress passed it, kept while the run
// goes on (the progress is checked before every driver call, so every value it takes
// between two calls is seen).
struct Watch
{
    // Update messages seen by the sink; once they pass kMessageCap, the hook unplugs the DAC.
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint32_t> confirmed{0};
    std::atomic<bool> progressPassed{false};
    std::atomic<double> passedAt{0.0};
    std::atomic<std::uint32_t> confirmedThen{0};
    // Set once, when that cap is passed; the run is then Broken.
    std::atomic<bool> runaway{false};
};

// True when the progress claims more blocks than the DAC confirmed. A progress of 0.5 claims 2048
// blocks, so it passes with 2047 confirmed but not with 2048.
bool Passes(double progress, std::uint32_t confirmed)
{
    return progress * kBlocks > static_cast<double>(confirmed);
}

// An error must be exactly a leading space, the failure text, one of the four step texts in
// parentheses, a period and a newline.
bool IsComposedStepText(const std::string& text)
{
    for (const char* step :
         {CSpiUpdate::ErrorMessageSystemUpdateReady,
          CSpiUpdate::ErrorMessageSystemUpdateAboutToStart, CSpiUpdate::ErrorMessageUpdateProcess,
          CSpiUpdate::ErrorMessageUpdateReceived})
        if (text == std::string(" ") + CSpiUpdate::ErrorMessageUpdateFailed + " (" + step + ").\n")
            return true;
    return false;
}

// Shows each newline as backslash-n so an error stays on one output line.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}
// The names that Name gives and that Parse accepts.
constexpr platform::Named<SweepRun::Kind> kKindNames[] = {{SweepRun::Kind::Lost, "lost"},
                                                          {SweepRun::Kind::Call, "call"},
                                                          {SweepRun::Kind::Reply, "reply"}};
} // namespace

SweepRun::SweepRun(std::vector<unsigned char> fileBytes, std::string filePath)
    : m_path(std::move(filePath))
{
    // The first 256 bytes are dropped, and the rest is what a committed DAC must hold; a file of
    // 256 bytes or fewer leaves the payload empty.
    if (fileBytes.size() > 256)
        m_payload.assign(fileBytes.begin() + 256, fileBytes.end());
}

const char* SweepRun::Name(Kind kind)
{
    return platform::NameOf(kKindNames, kind, "?");
}

bool SweepRun::Parse(const std::string& text, Kind& kind)
{
    const std::optional<Kind> named = platform::ValueOf(kKindNames, text);
    if (named)
        kind = *named;
    return named.has_value();
}

SweepRun::Result SweepRun::Run(Kind kind, std::uint32_t message) const
{
    // A wrong reply can only be given to a command, so a data byte at n gets no run.
    if (kind == Kind::Reply && !MessageAt(message).command)
        return {Verdict::NotApplicable, {}};
    return RunOnce(kind, message, true);
}

SweepRun::Result SweepRun::RunWithoutFault() const
{
    // Kind and message are ignored when nothing is injected.
    return RunOnce(Kind::Lost, 0, false);
}

SweepRun::Result SweepRun::RunOnce(Kind kind, std::uint32_t message, bool inject) const
{
    // A new kernel for each run, so no DAC state carries over between runs.
    auto kernel = std::make_shared<sim::SimKernel>();
    Result result;
    // Keeps the first reason; rules broken later do not overwrite it.
    auto broken = [&result](std::string why)
    {
        if (result.verdict != Verdict::Broken)
            result = {Verdict::Broken, std::move(why)};
    };
    {
        // The backend and everything built on it live only inside this block.
        const platform::ScopedDefaultBackend backend(kernel);
        const sim::DacId dac = kernel->PlugNew();
        // The records are seen by the sink; the log itself is not needed.
        kernel->SetCallLogLimit(1);

        // The control's polling is held after its first poll, so the DAC sees the engine's
        // calls alone and message n is the engine's nth update call.
        auto pollSleeper = std::make_shared<VirtualSleeper>();
        pollSleeper->SetGated(true);
        CZQDacControlSingleton::SetSleeper(pollSleeper);
        // The failure path tears down in the same order as a finished run.
        if (CZQDacControlSingleton::GetInstance() == nullptr ||
            !PumpMessagesUntil([&] { return pollSleeper->WaitUntilSleeping(0); }))
        {
            pollSleeper->Release();
            CZQDacControlSingleton::DestroyInstance();
            CZQDacControlSingleton::SetSleeper(nullptr);
            return {Verdict::Broken, "harness: the DAC control did not start"};
        }

        CSpiUpdate* const engine = CSpiUpdate::GetInstance();
        auto sleeper = std::make_shared<VirtualSleeper>();
        engine->SetSleeper(sleeper);
        // Removed again before it goes out of scope, since the engine is reached through
        // GetInstance and outlives this block.
        OnceListener listener;
        engine->AddListener(&listener);

        auto watch = std::make_shared<Watch>();
        kernel->SetCallSink(
            [watch](const sim::CallRecord& record)
            {
                // Only custom messages of the data-byte or command type count as update messages.
                if (record.selector != kCustomMessageSelector || !record.messageType ||
                    (*record.messageType != protocol::kMessageDataByte &&
                     *record.messageType != protocol::kMessageCommand))
                    return;
                ++watch->messages;
                // A confirmed block is a status poll that succeeded with an accepted reply.
                if (*record.messageType == protocol::kMessageCommand &&
                    record.bodyByte0 == protocol::kCommandUpdateStatus &&
                    record.status == platform::kStatusSuccess && record.replyByte0 &&
                    Accepted(*record.replyByte0))
                    ++watch->confirmed;
            });
        // The hook is stored in the kernel, so a weak pointer avoids a cycle that would keep the
        // kernel alive.
        const std::weak_ptr<sim::SimKernel> weakKernel = kernel;
        kernel->SetCallHook(
            [watch, engine, weakKernel, dac](const sim::CallContext&)
            {
                const double progress = engine->m_dProgress.load();
                const std::uint32_t confirmed = watch->confirmed.load();
                // exchange keeps only the first moment the progress got ahead.
                if (Passes(progress, confirmed) && !watch->progressPassed.exchange(true))
                {
                    watch->passedAt = progress;
                    watch->confirmedThen = confirmed;
                }
                // A run that does not end by itself: take the DAC away so that it must.
                if (watch->messages.load() > kMessageCap && !watch->runaway.exchange(true))
                    if (const auto k = weakKernel.lock())
                        k->Unplug(dac);
            });

        if (inject)
        {
            switch (kind)
            {
            case Kind::Lost:
                kernel->UnplugAfterMessages(dac, message);
                break;
            case Kind::Call:
                kernel->FailCall(dac, kCustomMessageSelector, message);
                break;
            case Kind::Reply:
            {
                const Message m = MessageAt(message);
                // m.earlier accepted replies come first, then a wrong one, so the send at n is the
                // one that gets it. For n=26 that is one accepted poll reply, then 3.
                std::vector<sim::ScriptedReply> replies(
                    m.earlier, sim::ScriptedReply::Answer(protocol::kAnswerAccepted));
                replies.push_back(sim::ScriptedReply::Answer(WrongReply(m.code)));
                kernel->ScriptCommandReplies(dac, m.code, std::move(replies));
                break;
            }
            }
        }

        // The checks below read the engine's state once this returns.
        engine->updateSystem(juce::File(m_path));

        // Cleared before teardown so the teardown's own calls are not counted and cannot unplug
        // the DAC.
        kernel->SetCallHook(nullptr);
        kernel->SetCallSink(nullptr);
        engine->RemoveListener(&listener);
        // The held poll is let go before the control is destroyed.
        pollSleeper->Release();
        CZQDacControlSingleton::DestroyInstance();
        CZQDacControlSingleton::SetSleeper(nullptr);

        const std::string error = engine->m_strErrorMessage.toStdString();
        const double progress = engine->m_dProgress.load();
        const std::uint32_t confirmed = watch->confirmed.load();
        const auto status = kernel->GetStatus(dac);
        const bool committed = status && status->lastOutcome == sim::UpdateOutcome::Committed;

        if (watch->runaway)
            broken("the run did not end by itself (" + std::to_string(watch->messages.load()) +
                   " messages)");
        if (listener.m_calls.load() != 1)
            broken("listeners told " + std::to_string(listener.m_calls.load()) + " times");
        if (watch->progressPassed)
            broken("progress " + std::to_string(watch->passedAt.load()) +
                   " while the DAC had confirmed " + std::to_string(watch->confirmedThen.load()) +
                   " blocks");
        if (Passes(progress, confirmed))
            broken("final progress " + std::to_string(progress) + " but the DAC confirmed " +
                   std::to_string(confirmed) + " blocks");
        // Success must mean the DAC committed, and an error must mean that it did not.
        if (error.empty() && !committed)
            broken("reported success but the DAC did not commit (" +
                   std::string(status ? sim::ToString(status->lastOutcome) : "no DAC") + ", " +
                   (status ? status->lastOutcomeDetail : std::string()) + ")");
        if (!error.empty() && committed)
            broken("reported " + Quoted(error) + " but the DAC committed the new image");
        if (!error.empty() && !IsComposedStepText(error))
            broken("error " + Quoted(error) + " is none of the four step texts");
        // Success also requires a progress of exactly 1.0.
        if (error.empty() && progress != 1.0)
            broken("success with progress " + std::to_string(progress));

        // After a re-plug the DAC runs the image it holds now.
        if (status && status->plugged)
            kernel->Unplug(dac);
        kernel->Plug(dac);
        const auto after = kernel->GetStatus(dac);
        const auto image = kernel->GetFirmwareImage(dac);
        // A committed DAC must run kNewFirmware with exactly the payload; any other DAC must still
        // run kOldFirmware with its original image.
        if (committed)
        {
            if (!after || after->firmwareVersion != kNewFirmware || image != m_payload)
                broken("committed, but after a re-plug the DAC runs version " +
                       std::to_string(after ? after->firmwareVersion : 0));
        }
        else if (!after || after->firmwareVersion != kOldFirmware ||
                 image != sim::MakeFirmwareImage(kOldFirmware))
            broken("not committed, but after a re-plug the DAC runs version " +
                   std::to_string(after ? after->firmwareVersion : 0));

        // Only a run with no broken rule is judged by its error text; Failed carries that text
        // quoted, so failures can be grouped by text.
        if (result.verdict != Verdict::Broken)
            result = error.empty() ? Result{Verdict::Succeeded, {}}
                                   : Result{Verdict::Failed, Quoted(error)};
        // Reset so the engine does not keep this run's sleeper into the next run.
        engine->SetSleeper(nullptr);
    }
    return result;
}
