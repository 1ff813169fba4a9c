#include "update/CSpiUpdate.h"

#include "device/CZQDacControlSingleton.h"
#include "update/VsbFormat.h"
#include "update/VsbHeaderCheck.h"

#include <cstdio>
#include <cstring>

namespace
{
// A failed step, raised where it happens and caught once around the whole run.
struct UpdateFailure
{
    const char* text;
};

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

constexpr int ReadyPauseMs = 500;
constexpr int StartPauseMs = 100;
constexpr int BlockGroupPauseMs = 30;
constexpr int BusyRetryPauseMs = 2;
constexpr int AfterTransferPauseMs = 100;
constexpr int FinishRetryPauseMs = 2;
constexpr int AfterFinishPauseMs = 100;
constexpr int ClosingBytePauseMs = 50;
constexpr int EndOfRunPauseMs = 2000;

constexpr int MaxStartSends = 51;
constexpr int MaxFinishSends = 51;
constexpr int MaxBusyReplies = 50;
constexpr int ClosingByteCount = 11;
// A 30 ms pause after every block that completes a 32-byte group gives the DAC time to
// write the group away.
constexpr unsigned int BlockGroupBytes = 32;

constexpr unsigned char ReplyAccepted = 1;
constexpr unsigned char ReplyAcceptedAlt1 = 2;
constexpr unsigned char ReplyAcceptedAlt2 = 8;
constexpr unsigned char ReplyBusy = 255;
} // namespace

CSpiUpdate* CSpiUpdate::m_pInstance = nullptr;

const char* const CSpiUpdate::HeaderText = VsbFormat::HeaderText;
const char* const CSpiUpdate::ErrorMessageUpdateFailed = "Update failed";
const char* const CSpiUpdate::ErrorMessageSystemUpdateReady = "Error on ready to update";
const char* const CSpiUpdate::ErrorMessageSystemUpdateAboutToStart = "Error on start to update";
const char* const CSpiUpdate::ErrorMessageUpdateProcess = "Error on update process";
const char* const CSpiUpdate::ErrorMessageUpdateReceived = "Error on finish updating";

const char* const CSpiUpdate::ErrorMessageCannotOpen = "Cannot open VSB file.";
const char* const CSpiUpdate::ErrorMessageInvalidFile = VsbHeaderCheck::InvalidFile;
const char* const CSpiUpdate::ErrorMessageVersionNotSupported = VsbHeaderCheck::VersionNotSupported;
const char* const CSpiUpdate::ErrorMessageNotForDevice = VsbHeaderCheck::NotForDevice;
const char* const CSpiUpdate::ErrorMessageDataSize = VsbHeaderCheck::DataSize;

CSpiUpdate* CSpiUpdate::GetInstance()
{
    const std::lock_guard<std::mutex> lock(InstanceLock());
    if (m_pInstance == nullptr)
        m_pInstance = new CSpiUpdate(); // owned by juce::DeletedAtShutdown or DestroyInstance
    return m_pInstance;
}

void CSpiUpdate::DestroyInstance()
{
    CSpiUpdate* instance = nullptr;
    {
        const std::lock_guard<std::mutex> lock(InstanceLock());
        instance = m_pInstance;
    }
    delete instance; // the destructor clears m_pInstance
}

CSpiUpdate::CSpiUpdate() : m_pSleeper(Sleeper::Real())
{
}

CSpiUpdate::~CSpiUpdate()
{
    const std::lock_guard<std::mutex> lock(InstanceLock());
    if (m_pInstance == this)
        m_pInstance = nullptr;
}

void CSpiUpdate::AddListener(CSpiUpdateListener* listener)
{
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_vListeners.push_back(listener);
}

void CSpiUpdate::RemoveListener(CSpiUpdateListener* listener)
{
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    for (auto index = m_vListeners.size(); index > 0; --index)
        if (m_vListeners[index - 1] == listener)
            m_vListeners.erase(m_vListeners.begin() + static_cast<std::ptrdiff_t>(index - 1));
}

void CSpiUpdate::SetSleeper(std::shared_ptr<Sleeper> sleeper)
{
    const std::lock_guard<std::mutex> lock(m_sleeperLock);
    m_pSleeper = sleeper ? std::move(sleeper) : Sleeper::Real();
}

std::shared_ptr<Sleeper> CSpiUpdate::GetSleeper() const
{
    const std::lock_guard<std::mutex> lock(m_sleeperLock);
    return m_pSleeper;
}

unsigned char CSpiUpdate::SendUpdateCommand(unsigned char code)
{
    return CZQDacControlSingleton::GetInstance()->SendUpdateCommand(code);
}

bool CSpiUpdate::SendUpdateData(unsigned char data)
{
    return CZQDacControlSingleton::GetInstance()->SendUpdateData(data);
}

void CSpiUpdate::updateSystem(const juce::File& file)
{
    m_dProgress = 0.0;
    m_strErrorMessage = juce::String();
    const std::shared_ptr<Sleeper> sleeper = GetSleeper();

    std::unique_ptr<juce::FileInputStream> stream;
    try
    {
        stream = OpenSystemFile(file);
        RunSequence(*stream, *sleeper);
    }
    catch (const UpdateFailure& failure)
    {
        m_strErrorMessage = juce::String(failure.text);
    }
    catch (...)
    {
        // Nothing may leave the worker thread; an unforeseen fault still reads as a failure.
        m_strErrorMessage = juce::String(ErrorMessageUpdateFailed);
    }

    stream.reset();
    sleeper->Sleep(EndOfRunPauseMs);
    NotifyListeners();
}

// Checks the header in a fixed order; the first failing check decides the message. On
// success the stream stands at the first payload byte.
std::unique_ptr<juce::FileInputStream> CSpiUpdate::OpenSystemFile(const juce::File& file) const
{
    if (!file.existsAsFile())
        throw UpdateFailure{ErrorMessageCannotOpen};

    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw UpdateFailure{ErrorMessageInvalidFile};
    if (const char* fault = VsbHeaderCheck::Check(*stream))
        throw UpdateFailure{fault};
    return stream;
}

void CSpiUpdate::RunSequence(juce::FileInputStream& stream, Sleeper& sleeper)
{
    SendReady();
    sleeper.Sleep(ReadyPauseMs);
    SendStart();
    sleeper.Sleep(StartPauseMs);
    TransferBlocks(stream, sleeper);
    sleeper.Sleep(AfterTransferPauseMs);
    SendFinish(sleeper);
    sleeper.Sleep(AfterFinishPauseMs);
    SendClosingBytes(sleeper);
}

void CSpiUpdate::SendReady()
{
    if (SendUpdateCommand(CommandReady) != ReplyAccepted)
        FailStep(ErrorMessageSystemUpdateReady);
}

void CSpiUpdate::SendStart()
{
    for (int send = 0; send < MaxStartSends; ++send)
        if (SendUpdateCommand(CommandStart) == ReplyAccepted)
            return;
    FailStep(ErrorMessageSystemUpdateAboutToStart);
}

void CSpiUpdate::TransferBlocks(juce::FileInputStream& stream, Sleeper& sleeper)
{
    unsigned int count = 0;
    unsigned int blockNumber = 1;
    while (!stream.isExhausted())
    {
        SendUpdateData(DataFrameStart);

        unsigned char block[VsbFormat::BlockSize] = {};
        stream.read(block, static_cast<int>(sizeof(block)));

        SendUpdateData(static_cast<unsigned char>(blockNumber % 256));
        unsigned int checksum = 0;
        for (const unsigned char byte : block)
        {
            SendUpdateData(byte);
            checksum = (checksum + byte) % 256;
        }

        // The last block's pause comes before its checksum, every other group's after it.
        const unsigned int newCount = count + static_cast<unsigned int>(VsbFormat::BlockSize);
        if (newCount >= VsbFormat::DataSize)
            sleeper.Sleep(BlockGroupPauseMs);
        SendUpdateData(static_cast<unsigned char>(checksum));
        if (newCount % BlockGroupBytes == 0 && newCount < VsbFormat::DataSize)
            sleeper.Sleep(BlockGroupPauseMs);

        PollBlockStatus(sleeper);
        m_dProgress = static_cast<double>(newCount) / VsbFormat::DataSize;

        ++blockNumber;
        if (newCount > VsbFormat::DataSize)
            break;
        count = newCount;
    }
}

// 1, 2 and 8 accept the block; 255 means the DAC is still busy with it; anything else,
// 0 for a lost device included, fails at once.
void CSpiUpdate::PollBlockStatus(Sleeper& sleeper)
{
    int busyReplies = 0;
    for (;;)
    {
        const unsigned char reply = SendUpdateCommand(CommandStatus);
        if (reply == ReplyAccepted || reply == ReplyAcceptedAlt1 || reply == ReplyAcceptedAlt2)
            return;
        if (reply != ReplyBusy)
            FailStep(ErrorMessageUpdateProcess);
        sleeper.Sleep(BusyRetryPauseMs);
        if (++busyReplies > MaxBusyReplies)
            FailStep(ErrorMessageUpdateProcess);
    }
}

void CSpiUpdate::SendFinish(Sleeper& sleeper)
{
    for (int send = 1;; ++send)
    {
        if (SendUpdateCommand(CommandFinish) == ReplyAccepted)
            return;
        if (send == MaxFinishSends)
            FailStep(ErrorMessageUpdateReceived);
        sleeper.Sleep(FinishRetryPauseMs);
    }
}

void CSpiUpdate::SendClosingBytes(Sleeper& sleeper)
{
    SendUpdateData(DataClosing);
    for (int sent = 1; sent < ClosingByteCount; ++sent)
    {
        sleeper.Sleep(ClosingBytePauseMs);
        SendUpdateData(DataClosing);
    }
}

void CSpiUpdate::FailStep(const char* stepText)
{
    std::snprintf(ErrorMessage, sizeof(ErrorMessage), " %s (%s).\n", ErrorMessageUpdateFailed,
                  stepText);
    throw UpdateFailure{ErrorMessage};
}

// By index, the length read again before each step, so a listener may change the list.
void CSpiUpdate::NotifyListeners()
{
    for (std::size_t index = 0;; ++index)
    {
        CSpiUpdateListener* listener = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_listenerLock);
            if (index >= m_vListeners.size())
                return;
            listener = m_vListeners[index];
        }
        if (listener != nullptr)
            listener->OnSpiUpdateStateChanged();
    }
}
