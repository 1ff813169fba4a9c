#include "update/UpdateRun.h"

#include "device/CZQDacControl.h"
#include "update/CSpiUpdate.h"
#include "update/SystemUpdateFlow.h"
#include "update/SystemUpdater.h"

#include <juce_events/juce_events.h>

#include <cstring>

UpdateRun::UpdateRun(Facts facts) : m_facts(std::move(facts))
{
}

void UpdateRun::AddObserver(std::shared_ptr<Observer> observer)
{
    if (observer != nullptr)
        m_observers.push_back(std::move(observer));
}

UpdateRun::Result UpdateRun::Execute(const ProgressCallback& progress, const Wait& wait)
{
    CSpiUpdate* const engine = CSpiUpdate::GetInstance();
    TellBeforeFirstUpdateMessage();

    const auto start = std::chrono::steady_clock::now();
    {
        SystemUpdater::UpdateThread updateThread(m_facts.file);
        updateThread.startThread();
        while (!updateThread.m_bFinished)
        {
            progress(engine->m_dProgress);
            // Once the message loop is quitting it grants its lock to nobody: the listeners
            // that the engine calls at the end of the run must not wait for it. The engine
            // itself does not look at this signal, so the write goes on.
            if (auto* manager = juce::MessageManager::getInstanceWithoutCreating();
                manager != nullptr && manager->hasStopMessageBeenSent())
                updateThread.signalThreadShouldExit();
            wait(ProgressPollMs);
        }
    }
    progress(engine->m_dProgress);

    Result result;
    result.errorText = engine->m_strErrorMessage;
    result.failure = engine->m_failure;
    result.duration = std::chrono::steady_clock::now() - start;
    TellRunEnded(result);
    return result;
}

// An observer that fails must not change the run: whatever it throws stays here.
void UpdateRun::TellBeforeFirstUpdateMessage() const
{
    for (const auto& observer : m_observers)
    {
        try
        {
            observer->BeforeFirstUpdateMessage(m_facts);
        }
        catch (...)
        {
        }
    }
}

void UpdateRun::TellRunEnded(const Result& result) const
{
    for (const auto& observer : m_observers)
    {
        try
        {
            observer->RunEnded(m_facts, result);
        }
        catch (...)
        {
        }
    }
}

UpdateRun::Facts UpdateRun::DescribeCurrentDac(CZQDacControl& control, const juce::File& file,
                                               Program program)
{
    Facts facts;
    facts.program = program;
    facts.file = file;
    const VavoduDeviceID id = control.GetCurrentDeviceID();
    facts.serial.assign(id.mSerial, strnlen(id.mSerial, VavoduDeviceID::kSerialLength));
    facts.firmwareBefore = SystemUpdateFlow::ReadStableFirmwareVersion(control);
    return facts;
}
