/*
 * Implements the controller on top of the shared driver. The constructor registers as the driver's
 * callback, opens discovery on the current run loop and, unless told not to, starts the polling
 * thread. AddDevice and RemoveDevice choose the current DAC's id. LookUpCurrentDevice turns that
 * id into a shared device reference, and each question takes its own copy of it through
 * CurrentDevice. Each poll resolves the device again, compares its status and driver information
 * with the last seen values and tells the listeners when any differ. Without a DAC the questions
 * answer zero, empty or unknown rather than failing.
 */
#include "device/CVavoduControllerMac.h"

#include "device/VavoduDevice.h"
#include "platform/RunLoop.h"
#include "protocol/DacProtocol.h"

#include <cstring>
#include <cwchar>

namespace
{
constexpr unsigned long kHighestPcmSampleRate = protocol::kHighestPcmSampleRate;
// The reply capacity ExecuteCommand hands to CustomCommand; the length the device writes back is
// what the caller is told.
constexpr int kReplyCapacity = 4;

// Any status other than the five known ones reads as Unknown, the same answer given when no DAC or
// no status is available.
eVavoduStreamingState StateFromDriverStatus(std::uint32_t status)
{
    switch (status)
    {
    case protocol::kStreamingStopped:
        return eVavoduStreamingStateStopped;
    case protocol::kStreamingReady:
        return eVavoduStreamingStateReady;
    case protocol::kStreamingPrepared:
        return eVavoduStreamingStatePrepared;
    case protocol::kStreamingRunning:
        return eVavoduStreamingStateRunning;
    case protocol::kStreamingError:
        return eVavoduStreamingStateError;
    default:
        return eVavoduStreamingStateUnknown;
    }
}
} // namespace

// A null sleeper falls back to the periodic one, so an explicit nullptr behaves like the default
// argument.
CVavoduControllerMac::CVavoduControllerMac(wchar_t const* szDriverName, bool withoutPolling,
                                           std::shared_ptr<Sleeper> pSleeper)
    : m_pSleeper(pSleeper != nullptr ? std::move(pSleeper) : Sleeper::Periodic())
{
    // wcsncpy copies at most 127 characters and leaves a longer name unterminated, so the last
    // slot is set to the terminator in every case; a null name leaves the zero-initialised array
    // empty.
    if (szDriverName != nullptr)
        std::wcsncpy(m_szDriverName, szDriverName, 127);
    m_szDriverName[127] = L'\0';

    // The callback is set before Open so that notices the driver sends once it is open already
    // find this controller.
    m_pDriver = VavoduDriver::GetVavoduDriver();
    m_pDriver->SetCallbackInterface(this);
    OpenDevice();
    // The polling thread starts at background priority; JUCE lets only a running thread
    // change its own priority, so it is given at the start.
    if (!withoutPolling)
        startThread(juce::Thread::Priority::background);
}

CVavoduControllerMac::~CVavoduControllerMac()
{
    // The thread stops first so that no poll runs against a closed driver; the device reference
    // goes last, under the same lock the questions use.
    stopThread(kStopTimeoutMs);
    m_pDriver->Close();
    // The driver outlives this controller; it must not keep a pointer to it.
    m_pDriver->SetCallbackInterface(nullptr);
    const std::lock_guard<std::mutex> lock(m_csDevice);
    m_pCurrentDevice.reset();
}

void CVavoduControllerMac::OpenDevice()
{
    // The same run loop is passed for both loop arguments, which is why this must run on the
    // thread that receives the notices; a nonzero result from Open skips the lookup.
    auto* const runLoop = platform::RunLoop::Current();
    if (m_pDriver->Open(runLoop, runLoop, kClientType) == 0)
        LookUpCurrentDevice();
}

void CVavoduControllerMac::run()
{
    while (!threadShouldExit())
    {
        UpdateStatus();
        // Checking again after the poll means a stop requested during a slow driver call does not
        // begin another sleep.
        if (threadShouldExit())
            break;
        m_pSleeper->Sleep(kPollPeriodMs);
    }
}

void CVavoduControllerMac::UpdateStatus()
{
    // Polling and notifying are separate steps, so the listeners run after m_csPoll is released
    // and a listener may itself cause another poll.
    if (PollForChange())
        NotifyDeviceStatusChanged();
}

bool CVavoduControllerMac::PollForChange()
{
    const std::lock_guard<std::mutex> poll(m_csPoll);
    // The device is resolved again from the current id on every poll, so an arrival or a
    // SelectDevice shows up here at most one period later.
    LookUpCurrentDevice();
    bool changed = false;
    if (const auto device = CurrentDevice())
    {
        // Another DAC in use, or the same one plugged in again, is a change whatever its
        // values: the listeners re-read what they show (firmware, signal type) from the DAC
        // they now talk to.
        if (m_pPolledDevice.lock() != device)
        {
            m_pPolledDevice = device;
            changed = true;
        }
        // Each of these questions takes CurrentDevice anew; if the device is replaced between
        // them, the next poll simply sees another change.
        const auto state = GetStreamingState();
        if (state != m_eStreamingState)
        {
            m_eStreamingState = state;
            changed = true;
        }
        // A status that cannot be read gives 0, which is compared like any other rate.
        const auto rate = static_cast<std::uint32_t>(GetCurrentSampleRate());
        if (rate != m_ulSampleRate)
        {
            m_ulSampleRate = rate;
            changed = true;
        }
        DriverInformation information;
        GetDriverInformation(&information);
        if (information != m_DriverInformation)
        {
            m_DriverInformation = information;
            changed = true;
        }
        return changed;
    }

    // With no DAC, the last seen values are reset to what the questions report without a device,
    // so the loss is announced once. For example, 44100 becomes 0 and counts as a change; the next
    // empty poll finds 0 equal to 0 and stays silent.
    m_pPolledDevice.reset();
    if (m_ulSampleRate != 0)
    {
        m_ulSampleRate = 0;
        changed = true;
    }
    if (m_eStreamingState != eVavoduStreamingStateUnknown)
    {
        m_eStreamingState = eVavoduStreamingStateUnknown;
        changed = true;
    }
    if (!m_DriverInformation.IsZero())
    {
        m_DriverInformation = DriverInformation{};
        changed = true;
    }
    return changed;
}

CVavoduControllerMac::DeviceRef CVavoduControllerMac::CurrentDevice() const
{
    const std::lock_guard<std::mutex> lock(m_csDevice);
    // The copy is returned, so the caller keeps the device alive after the lock is released even
    // if LookUpCurrentDevice replaces it meanwhile.
    return m_pCurrentDevice;
}

void CVavoduControllerMac::LookUpCurrentDevice()
{
    // The id is read and the list searched outside m_csDevice, because GetCurrentVavoduDeviceID
    // takes the same non-recursive mutex; only the swap is locked, and a failed lookup stores
    // null.
    const auto deviceID = GetCurrentVavoduDeviceID();
    auto device = m_pDriver->mDeviceList.LookupDeviceByDeviceId(deviceID);
    const std::lock_guard<std::mutex> lock(m_csDevice);
    m_pCurrentDevice = std::move(device);
}

// The output is zeroed first, so a missing device or a failed GetDriverInfo yields all-zero
// information, which PollForChange treats as the no-device value via IsZero.
void CVavoduControllerMac::GetDriverInformation(DriverInformation* pInformation)
{
    if (pInformation == nullptr)
        return;
    *pInformation = DriverInformation{};
    const auto device = CurrentDevice();
    if (device == nullptr)
        return;
    tagGenericDriverInfo info{};
    if (device->GetDriverInfo(info) != 0)
        return;
    pInformation->m_ulWord2 = info.mWord[2];
    pInformation->m_ulWord3 = info.mWord[3];
    pInformation->m_ulWord4 = info.mWord[4];
    pInformation->m_ulWord0 = info.mWord[0];
    pInformation->m_ulWord1 = info.mWord[1];
    // Word 5 gives two flags: bit 0 inverted and bit 1 as it is. For example, word 5 = 2 gives
    // m_ulBit0Clear 1 and m_ucBit1 1.
    pInformation->m_ulBit0Clear = (info.mWord[5] & 1u) == 0 ? 1u : 0u;
    pInformation->m_ucBit1 = static_cast<std::uint8_t>((info.mWord[5] >> 1) & 1u);
}

eVavoduStreamingState CVavoduControllerMac::GetStreamingState()
{
    const auto device = CurrentDevice();
    if (device == nullptr)
        return eVavoduStreamingStateUnknown;
    tagVAVODU_StatusInfo status{};
    if (device->GetStatusInfo(status) != 0)
        return eVavoduStreamingStateUnknown;
    return StateFromDriverStatus(status.mStreamingStatus);
}

// Sends the driver-version message with a one-byte zero body and takes the first three body bytes
// of the reply; all three stay 0 without a device, on a failed command or on an empty reply.
void CVavoduControllerMac::GetCustomDriverVersion(unsigned char& major, unsigned char& minor,
                                                  unsigned char& revision)
{
    major = minor = revision = 0;
    const auto device = CurrentDevice();
    if (device == nullptr)
        return;
    tagVAVODU_Message request{};
    SetMessageType(kVavoduMessageDriverVersion, &request);
    SetMessageBody(static_cast<unsigned char>(0), &request);
    tagVAVODU_Message reply{};
    unsigned int replyLength = kVavoduMessageSize;
    if (device->CustomCommand(&request, &reply, kVavoduMessageSize, &replyLength) != 0 ||
        replyLength == 0)
        return;
    unsigned char bytes[3] = {};
    GetMessageBody(&reply, bytes, 3);
    major = bytes[0];
    minor = bytes[1];
    revision = bytes[2];
}

void CVavoduControllerMac::GetAvailableSampleRates(std::vector<unsigned long>* pRates)
{
    if (pRates == nullptr)
        return;
    pRates->clear();
    if (CurrentDevice() == nullptr)
        return;
    // The rates come from the protocol's fixed table, not from the device; the list is empty when
    // no DAC is current.
    pRates->assign(std::begin(protocol::kSampleRates), std::end(protocol::kSampleRates));
}

unsigned long CVavoduControllerMac::GetCurrentSampleRate()
{
    const auto device = CurrentDevice();
    if (device == nullptr)
        return 0;
    tagVAVODU_StatusInfo status{};
    if (device->GetStatusInfo(status) != 0)
        return 0;
    // 0 stands for no device or an unreadable status, and PollForChange uses the same 0 as its
    // no-device value.
    return status.mSampleRate;
}

void CVavoduControllerMac::SetSampleRate(unsigned long ulSampleRate)
{
    // Asking for the rate already reported does nothing. Without a device the current rate reads
    // 0, so any nonzero request passes this check and stops at the null device below.
    if (ulSampleRate == GetCurrentSampleRate())
        return;
    const auto device = CurrentDevice();
    if (device == nullptr)
        return;
    // Rates above kHighestPcmSampleRate are requested as DSD, all others as PCM; the next poll
    // reports the rate the DAC then gives.
    const auto signal =
        ulSampleRate > kHighestPcmSampleRate ? kVavoduSignalStatusDsd : kVavoduSignalStatusPcm;
    device->SetSignalStatus(signal, static_cast<unsigned int>(ulSampleRate));
}

// Buffer size and channels have fixed answers here: setting the size does nothing, the size reads
// as eStreamingBufferSize6, both channel counts are 0 and channel information is default for any
// index.
void CVavoduControllerMac::SetBufferSize(eStreamingBufferSize)
{
}

CVavoduControllerImp::eStreamingBufferSize CVavoduControllerMac::GetCurrentBufferSize()
{
    return eStreamingBufferSize6;
}

int CVavoduControllerMac::GetNumInputChannels()
{
    return 0;
}

int CVavoduControllerMac::GetNumOutputChannels()
{
    return 0;
}

void CVavoduControllerMac::GetInputChannelInformation(ChannelInformation* pInformation,
                                                      unsigned long)
{
    if (pInformation != nullptr)
        *pInformation = ChannelInformation{};
}

void CVavoduControllerMac::GetOutputChannelInformation(ChannelInformation* pInformation,
                                                       unsigned long)
{
    if (pInformation != nullptr)
        *pInformation = ChannelInformation{};
}

VavoduDeviceID CVavoduControllerMac::GetCurrentVavoduDeviceID()
{
    const std::lock_guard<std::mutex> lock(m_csDevice);
    // This is only the id; it may name a DAC that has gone, in which case the lookup yields null.
    return m_CurrentDeviceID;
}

bool CVavoduControllerMac::ExecuteCommand(void* pRequest, void* pReply, int iRequestLength,
                                          int* piReplyLength)
{
    const auto device = CurrentDevice();
    if (device == nullptr)
        return false;
    unsigned int replyLength = kReplyCapacity;
    const int status = device->CustomCommand(
        pRequest, pReply, static_cast<unsigned int>(iRequestLength), &replyLength);
    if (piReplyLength != nullptr)
        *piReplyLength = status == 0 ? static_cast<int>(replyLength) : 0;
    return status == 0;
}

void CVavoduControllerMac::AddDevice(VavoduDeviceID const& deviceID)
{
    const std::lock_guard<std::mutex> lock(m_csDevice);
    // Each arrival becomes current at once, so the last published DAC wins; the device reference
    // itself follows at the next LookUpCurrentDevice.
    m_CurrentDeviceID = deviceID;
}

void CVavoduControllerMac::RemoveDevice(VavoduDeviceID const& deviceID)
{
    // When the current DAC goes and others remain, the most recently added of them takes
    // its place; with none left the id stays, so the same DAC is current again on its return.
    const auto remaining = m_pDriver->mDeviceList.GetDevices();
    // The device list is read before this lock is taken. The loop skips entries with the removed
    // id, so it works whether or not the list still holds them. For example, with A, B and C
    // listed and C current, removing C walks from the back, skips C and picks B.
    const std::lock_guard<std::mutex> lock(m_csDevice);
    if (deviceID != m_CurrentDeviceID)
        return;
    for (auto it = remaining.rbegin(); it != remaining.rend(); ++it)
    {
        if ((*it)->GetDeviceID() != deviceID)
        {
            m_CurrentDeviceID = (*it)->GetDeviceID();
            return;
        }
    }
}
