#pragma once

#include "device/CVavoduListenerList.h"
#include "platform/Expected.h"
#include "protocol/DacProtocol.h"
#include "timing/Sleeper.h"
#include "update/CSpiUpdateListener.h"
#include "update/UpdateFailure.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The process's firmware update engine. updateSystem() checks a system file, takes the DAC
// through the update sequence (ready, start, 4,096 framed blocks each confirmed by a status
// poll, finish, closing bytes) and then tells its listeners. The outcome is read from
// m_strErrorMessage (empty after success); m_dProgress follows the confirmed blocks.
class CSpiUpdate : public juce::DeletedAtShutdown
{
public:
    static CSpiUpdate* GetInstance();
    static void DestroyInstance();

    ~CSpiUpdate() override;

    // Runs one whole update on the calling thread, including the closing pause and the
    // listener calls. Never throws.
    void updateSystem(const juce::File& file);

    void AddListener(CSpiUpdateListener* listener);
    void RemoveListener(CSpiUpdateListener* listener);

    // The run's system-file checks alone, with nothing sent: a file that fails is
    // Error::Kind::Invalid with the text a run would fail with.
    static platform::Expected<void> CheckSystemFile(const juce::File& file);
    // The firmware version byte of the image of a system file that passes those checks.
    static std::optional<unsigned char> SystemFileVersion(const juce::File& file);

    unsigned char SendUpdateCommand(unsigned char code);
    bool SendUpdateData(unsigned char data);

    // Every pause of a run goes through this sleeper; null restores real time. A run takes
    // the sleeper that is set when it starts.
    void SetSleeper(std::shared_ptr<Sleeper> sleeper);
    std::shared_ptr<Sleeper> GetSleeper() const;

    static const char* const HeaderText;
    static const char* const ErrorMessageUpdateFailed;
    static const char* const ErrorMessageSystemUpdateReady;
    static const char* const ErrorMessageSystemUpdateAboutToStart;
    static const char* const ErrorMessageUpdateProcess;
    static const char* const ErrorMessageUpdateReceived;

    // Header check failures, stored unchanged as the error text.
    static const char* const ErrorMessageCannotOpen;
    static const char* const ErrorMessageInvalidFile;
    static const char* const ErrorMessageVersionNotSupported;
    static const char* const ErrorMessageNotForDevice;
    static const char* const ErrorMessageDataSize;

    // Update codes.
    static constexpr unsigned char CommandReady = protocol::kCommandUpdateReady;
    static constexpr unsigned char CommandStart = protocol::kCommandUpdateStart;
    static constexpr unsigned char CommandStatus = protocol::kCommandUpdateStatus;
    static constexpr unsigned char CommandFinish = protocol::kCommandUpdateFinish;
    static constexpr unsigned char DataFrameStart = protocol::kDataFrameStart;
    static constexpr unsigned char DataClosing = protocol::kDataClosing;

    // Written by the worker, read by the runner while a run goes on.
    std::atomic<double> m_dProgress{0.0};
    // Written by the worker; read once the run has ended.
    juce::String m_strErrorMessage;
    // What failed, beside the text (nothing after success); written and read as the text.
    UpdateFailure m_failure;

private:
    CSpiUpdate();

    // Checks the header and returns the whole payload, read at once: the run sends exactly
    // the image that was checked, whatever happens to the file meanwhile.
    static std::vector<unsigned char> ReadSystemFile(const juce::File& file);
    void RunSequence(const std::vector<unsigned char>& payload, Sleeper& sleeper);
    void SendReady();
    void SendStart();
    void TransferBlocks(const std::vector<unsigned char>& payload, Sleeper& sleeper);
    void PollBlockStatus(Sleeper& sleeper);
    void SendFinish(Sleeper& sleeper);
    void SendClosingBytes(Sleeper& sleeper);
    // A closing byte that does not reach the DAC leaves it on its old image: the run fails.
    void SendClosingByte();
    // Fails the run at a step; the cause is read from the driver's answer to the last command
    // unless given.
    [[noreturn]] void FailStep(UpdateFailure::Step step, const char* stepText);
    [[noreturn]] void FailStep(UpdateFailure::Step step, const char* stepText,
                               UpdateFailure::Cause cause);
    static UpdateFailure::Cause CauseOfLastCommand();
    void NotifyListeners();

    // Called without holding the message thread: listeners that touch components take the
    // message-manager lock themselves and give it up when their owner goes, so the owner's
    // RemoveListener (which waits for a call in flight) cannot wait on them for ever.
    CVavoduListenerList<CSpiUpdateListener> m_vListeners;

    mutable std::mutex m_sleeperLock;
    std::shared_ptr<Sleeper> m_pSleeper;

    // The composed text of a failed step: " %s (%s).\n".
    char ErrorMessage[100] = {};

    static CSpiUpdate* m_pInstance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CSpiUpdate)
};
