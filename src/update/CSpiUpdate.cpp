#include "update/CSpiUpdate.h"

#include "device/CZQDacControlSingleton.h"
#include "device/VavoduDevice.h"
#include "platform/FileDescriptor.h"
#include "platform/RetryOnSignal.h"
#include "platform/Status.h"
#include "update/VsbFormat.h"
#include "update/VsbHeaderCheck.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A failed step, raised where it happens and caught once around the whole run: the text the
// user reads and what failed.
struct SpiStepFailure
{
    std::string text;
    UpdateFailure kind;
};

SpiStepFailure FileFailure(std::string text)
{
    return {std::move(text), {UpdateFailure::Step::SystemFile, UpdateFailure::Cause::FileUnusable}};
}

// Reads until the count is complete, the file ends or a read fails; returns what arrived.
std::size_t ReadFully(int fd, unsigned char* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count)
    {
        const ssize_t got =
            platform::RetryOnSignal([&] { return ::read(fd, buffer + done, count - done); });
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool IsRegularFile(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}

std::mutex& InstanceMutex()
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
constexpr int ClosingByteCount = static_cast<int>(protocol::kClosingByteCount);
// A 30 ms pause after every block that completes a 32-byte group gives the DAC time to
// write the group away.
constexpr unsigned int BlockGroupBytes = 32;

constexpr unsigned char ReplyAccepted = protocol::kAnswerAccepted;
constexpr unsigned char ReplyAcceptedAlt1 = protocol::kAnswerAcceptedAlt1;
constexpr unsigned char ReplyAcceptedAlt2 = protocol::kAnswerAcceptedAlt2;
constexpr unsigned char ReplyBusy = protocol::kAnswerBusy;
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
    const std::lock_guard<std::mutex> lock(InstanceMutex());
    if (m_pInstance == nullptr)
        m_pInstance = new CSpiUpdate(); // owned by juce::DeletedAtShutdown or DestroyInstance
    return m_pInstance;
}

void CSpiUpdate::DestroyInstance()
{
    CSpiUpdate* instance = nullptr;
    {
        const std::lock_guard<std::mutex> lock(InstanceMutex());
        instance = m_pInstance;
    }
    delete instance; // the destructor clears m_pInstance
}

CSpiUpdate::CSpiUpdate() : m_pSleeper(Sleeper::Real())
{
}

CSpiUpdate::~CSpiUpdate()
{
    const std::lock_guard<std::mutex> lock(InstanceMutex());
    if (m_pInstance == this)
        m_pInstance = nullptr;
}

void CSpiUpdate::AddListener(CSpiUpdateListener* listener)
{
    m_vListeners.Add(listener);
}

// Returns once no call of the listener runs any more on the worker thread.
void CSpiUpdate::RemoveListener(CSpiUpdateListener* listener)
{
    m_vListeners.Remove(listener);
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
    m_failure = UpdateFailure{};
    const std::shared_ptr<Sleeper> sleeper = GetSleeper();
    // A quit asks this thread to exit only to release listeners waiting for the message
    // thread; the write itself must never stop half-way.
    const VavoduDevice::ScopedCallsIgnoreExitSignal uninterruptible;

    try
    {
        RunSequence(ReadSystemFile(file), *sleeper);
    }
    catch (const SpiStepFailure& failure)
    {
        m_strErrorMessage = juce::String(failure.text);
        m_failure = failure.kind;
    }
    catch (...)
    {
        // Nothing may leave the worker thread; an unforeseen fault still reads as a failure.
        m_strErrorMessage = juce::String(ErrorMessageUpdateFailed);
        m_failure = {UpdateFailure::Step::Unforeseen, UpdateFailure::Cause::Unforeseen};
    }

    sleeper->Sleep(EndOfRunPauseMs);
    NotifyListeners();
}

// Checks the header in a fixed order; the first failing check decides the message. The file
// is closed again before this returns.
platform::Expected<void> CSpiUpdate::CheckSystemFile(const juce::File& file)
{
    try
    {
        ReadSystemFile(file);
    }
    catch (const SpiStepFailure& failure)
    {
        return platform::Fail(platform::Error::Kind::Invalid, failure.text);
    }
    catch (...)
    {
        return platform::Fail(platform::Error::Kind::Invalid, ErrorMessageInvalidFile);
    }
    return {};
}

std::optional<unsigned char> CSpiUpdate::SystemFileVersion(const juce::File& file)
{
    try
    {
        return ReadSystemFile(file).at(protocol::kFirmwareVersionOffset);
    }
    catch (...)
    {
        return std::nullopt;
    }
}

std::vector<unsigned char> CSpiUpdate::ReadSystemFile(const juce::File& file)
{
    // Only a regular file is a system file: opening or reading a FIFO, a device or a socket
    // may block for ever.
    const std::string path = file.getFullPathName().toStdString();
    struct stat info
    {
    };
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !IsRegularFile(info))
        throw FileFailure(ErrorMessageCannotOpen);

    // Non-blocking, and checked again once open, so that a file swapped for something else
    // after the first look cannot hold the open.
    const platform::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsValid())
        throw FileFailure(ErrorMessageInvalidFile);
    if (::fstat(fd.Get(), &info) != 0 || !IsRegularFile(info))
        throw FileFailure(ErrorMessageCannotOpen);

    unsigned char header[VsbFormat::HeaderSize] = {};
    if (ReadFully(fd.Get(), header, sizeof(header)) != sizeof(header))
        throw FileFailure(ErrorMessageInvalidFile);
    if (const auto checked = VsbHeaderCheck::CheckHeader(header, info.st_size); !checked)
        throw FileFailure(checked.error().text);

    // A file that shrank since its length was taken reads short.
    std::vector<unsigned char> payload(VsbFormat::DataSize);
    if (ReadFully(fd.Get(), payload.data(), payload.size()) != payload.size())
        throw FileFailure(ErrorMessageDataSize);
    return payload;
}

void CSpiUpdate::RunSequence(const std::vector<unsigned char>& payload, Sleeper& sleeper)
{
    SendReady();
    sleeper.Sleep(ReadyPauseMs);
    SendStart();
    sleeper.Sleep(StartPauseMs);
    TransferBlocks(payload, sleeper);
    sleeper.Sleep(AfterTransferPauseMs);
    SendFinish(sleeper);
    sleeper.Sleep(AfterFinishPauseMs);
    SendClosingBytes(sleeper);
}

void CSpiUpdate::SendReady()
{
    if (SendUpdateCommand(CommandReady) != ReplyAccepted)
        FailStep(UpdateFailure::Step::Ready, ErrorMessageSystemUpdateReady);
}

void CSpiUpdate::SendStart()
{
    for (int send = 0; send < MaxStartSends; ++send)
        if (SendUpdateCommand(CommandStart) == ReplyAccepted)
            return;
    FailStep(UpdateFailure::Step::Start, ErrorMessageSystemUpdateAboutToStart);
}

void CSpiUpdate::TransferBlocks(const std::vector<unsigned char>& payload, Sleeper& sleeper)
{
    unsigned int count = 0;
    unsigned int blockNumber = 1;
    while (count + VsbFormat::BlockSize <= payload.size())
    {
        SendUpdateData(DataFrameStart);

        const unsigned char* const block = payload.data() + count;

        SendUpdateData(static_cast<unsigned char>(blockNumber % 256));
        unsigned int checksum = 0;
        for (std::size_t i = 0; i < VsbFormat::BlockSize; ++i)
        {
            SendUpdateData(block[i]);
            checksum = (checksum + block[i]) % 256;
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
            FailStep(UpdateFailure::Step::Transfer, ErrorMessageUpdateProcess);
        sleeper.Sleep(BusyRetryPauseMs);
        if (++busyReplies > MaxBusyReplies)
            FailStep(UpdateFailure::Step::Transfer, ErrorMessageUpdateProcess);
    }
}

void CSpiUpdate::SendFinish(Sleeper& sleeper)
{
    for (int send = 1;; ++send)
    {
        if (SendUpdateCommand(CommandFinish) == ReplyAccepted)
            return;
        if (send == MaxFinishSends)
            FailStep(UpdateFailure::Step::Finish, ErrorMessageUpdateReceived);
        sleeper.Sleep(FinishRetryPauseMs);
    }
}

void CSpiUpdate::SendClosingBytes(Sleeper& sleeper)
{
    SendClosingByte();
    for (int sent = 1; sent < ClosingByteCount; ++sent)
    {
        sleeper.Sleep(ClosingBytePauseMs);
        SendClosingByte();
    }
}

// The DAC writes its new image only once all eleven closing bytes arrived.
void CSpiUpdate::SendClosingByte()
{
    if (!SendUpdateData(DataClosing))
        FailStep(UpdateFailure::Step::Closing, ErrorMessageUpdateReceived,
                 UpdateFailure::Cause::DacLost);
}

void CSpiUpdate::FailStep(UpdateFailure::Step step, const char* stepText)
{
    FailStep(step, stepText, CauseOfLastCommand());
}

void CSpiUpdate::FailStep(UpdateFailure::Step step, const char* stepText,
                          UpdateFailure::Cause cause)
{
    std::snprintf(ErrorMessage, sizeof(ErrorMessage), " %s (%s).\n", ErrorMessageUpdateFailed,
                  stepText);
    throw SpiStepFailure{ErrorMessage, {step, cause}};
}

// The driver's status of the last command tells a refusal of the driver and a DAC gone from
// a DAC that answered with something else.
UpdateFailure::Cause CSpiUpdate::CauseOfLastCommand()
{
    switch (CZQDacControlSingleton::GetInstance()->GetLastUpdateCommandStatus())
    {
    case platform::kStatusSuccess:
        return UpdateFailure::Cause::DacRefused;
    case platform::kStatusExclusiveAccess:
        return UpdateFailure::Cause::ExclusiveAccess;
    default:
        return UpdateFailure::Cause::DacLost;
    }
}

// A listener may change the list from inside its call.
void CSpiUpdate::NotifyListeners()
{
    m_vListeners.CallEachWithoutMessageThread([](CSpiUpdateListener& listener)
                                              { listener.OnSpiUpdateStateChanged(); });
}
