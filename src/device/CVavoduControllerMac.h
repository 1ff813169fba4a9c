#pragma once

#include "device/CVavoduControllerImpMac.h"
#include "device/VavoduDriver.h"
#include "device/VavoduDriverCallbackInterface.h"
#include "timing/Sleeper.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

class VavoduDevice;

// The controller: opens discovery, keeps the most recently published DAC as the current one
// (when it goes while others remain, the most recently added of those), answers questions about it
// and polls its status every 100 ms on the thread "VAVODU Event", telling its listeners after every
// change; a different DAC in use is a change even when its values equal the last ones.
//
// Threads: construction, OpenDevice, AddDevice and RemoveDevice run on the thread whose run
// loop receives the driver's notices (the message thread in the application). The questions
// may be asked on any thread. Guards:
//  - m_CurrentDeviceID is written by AddDevice and read by the poll and GetCurrentVavoduDeviceID
//    under m_csDevice.
//  - m_pCurrentDevice shares ownership of the device it names (the device list hands out
//    shared references), so a device the notice thread removes stays alive while a question
//    still uses it; its calls then fail and read as "no value". It is read and replaced under
//    m_csDevice and every question works on its own copy of the reference.
//  - The poll's last-seen values, and the DAC they belong to, are touched only inside
//    UpdateStatus, which runs one at a time (m_csPoll); listeners are called after m_csPoll
//    is released.
//  - The polling period goes through the injected Sleeper. Stopping the thread wakes a real
//    sleep at once; a gated test sleeper must be released before the controller is destroyed.
//  - The stop waits kStopTimeoutMs at most, and running out of it aborts the process. Once
//    the thread is asked to exit it starts no other driver call (VavoduDevice refuses them),
//    so the stop waits at most for the one call under way, which every backend ends well
//    inside that wait (the service connection's call time-out).
class CVavoduControllerMac : public CVavoduControllerImpMac, public VavoduDriverCallbackInterface
{
public:
    static constexpr int kPollPeriodMs = 100;
    static constexpr int kStopTimeoutMs = 5000;
    static constexpr unsigned int kClientType = 8;

    CVavoduControllerMac(wchar_t const* szDriverName, bool withoutPolling,
                         std::shared_ptr<Sleeper> pSleeper = Sleeper::Periodic());
    ~CVavoduControllerMac() override;

    void OpenDevice();
    void run() override;
    void UpdateStatus();

    void GetDriverInformation(DriverInformation* pInformation) override;
    eVavoduStreamingState GetStreamingState() override;
    void GetCustomDriverVersion(unsigned char& major, unsigned char& minor,
                                unsigned char& revision) override;
    void GetAvailableSampleRates(std::vector<unsigned long>* pRates) override;
    unsigned long GetCurrentSampleRate() override;
    void SetSampleRate(unsigned long ulSampleRate) override;
    void SetBufferSize(eStreamingBufferSize eSize) override;
    eStreamingBufferSize GetCurrentBufferSize() override;
    int GetNumInputChannels() override;
    int GetNumOutputChannels() override;
    void GetInputChannelInformation(ChannelInformation* pInformation,
                                    unsigned long ulIndex) override;
    void GetOutputChannelInformation(ChannelInformation* pInformation,
                                     unsigned long ulIndex) override;
    VavoduDeviceID GetCurrentVavoduDeviceID() override;
    bool ExecuteCommand(void* pRequest, void* pReply, int iRequestLength,
                        int* piReplyLength) override;

    void AddDevice(VavoduDeviceID const& deviceID) override;
    void RemoveDevice(VavoduDeviceID const& deviceID) override;

private:
    using DeviceRef = std::shared_ptr<VavoduDevice>;

    DeviceRef CurrentDevice() const;
    void LookUpCurrentDevice();
    // One poll's comparison; true when the listeners are to be told.
    bool PollForChange();

    DeviceRef m_pCurrentDevice;
    VavoduDriver* m_pDriver = nullptr;
    VavoduDeviceID m_CurrentDeviceID;
    wchar_t m_szDriverName[128] = {};
    eVavoduStreamingState m_eStreamingState = eVavoduStreamingStateUnknown;
    std::uint32_t m_ulSampleRate = 0;
    DriverInformation m_DriverInformation;
    // The DAC whose values the last poll saw; a weak reference, so a DAC that went and one
    // that came back are told apart.
    std::weak_ptr<VavoduDevice> m_pPolledDevice;

    const std::shared_ptr<Sleeper> m_pSleeper;
    mutable std::mutex m_csDevice;
    std::mutex m_csPoll;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CVavoduControllerMac)
};
