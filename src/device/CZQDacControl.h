#pragma once

#include "device/CVavoduDeviceControlBase.h"
#include "device/VavoduDriverTypes.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

// The ZP-33's own commands on top of the facade: signal type, member id, firmware version
// and the two primitives of the firmware update.
//
// Each command is one custom message (516 bytes) sent to the current DAC; m_csCommand is held
// around each driver call only (not around the device look-up before it, nor across
// retries), so a command is one indivisible exchange among the message thread, the polling
// thread and the update worker thread. Without a DAC nothing is sent and the neutral result
// comes back (238 signal type, 0 member id / firmware / answer, false for a data byte).
//
// A round of listener calls reads the rate, state, driver version, firmware version and
// signal type first, then hands them over with the message thread held; see
// CVavoduDeviceControlBase.
class CZQDacControl : public CVavoduDeviceControlBase
{
public:
    static constexpr int kUndeterminedSignalType = 238;
    static constexpr int kQueryAttempts = 10;

    explicit CZQDacControl(bool withoutPolling,
                           std::shared_ptr<Sleeper> pSleeper = Sleeper::Periodic());
    ~CZQDacControl() override;

    void OnDeviceStatusChanged() override;
    void SetSignalType(eSignalType eType) override;
    int GetSignalType() override;
    int GetMemberID() override;
    void SetSampleRate(unsigned long ulSampleRate) override;

    unsigned char GetFirmwareVersion();
    unsigned char SendUpdateCommand(unsigned char ucCommand);
    bool SendUpdateData(unsigned char ucData);
    // The driver status of the last SendUpdateCommand's call (0 when it succeeded; the
    // neutral answer 0 alone does not say why): tells a DAC that another updater holds
    // (exclusive access) from one that failed. Nothing sent (no DAC) reads as "no device".
    int GetLastUpdateCommandStatus() const { return m_iLastUpdateCommandStatus; }
    // Who holds the current DAC's update, asked of the driver without taking anything.
    enum class UpdateGrant
    {
        Unknown,       // no DAC, or the driver did not answer
        Nobody,        // no update of the DAC is running
        ThisProgram,   // this program's connection holds it
        AnotherProgram // another program is updating the DAC
    };
    UpdateGrant GetUpdateGrant();
    // The DAC the commands go to (all zero without one).
    VavoduDeviceID GetCurrentDeviceID();

    void SetSignalStatus(tagVAVODU_SignalStatus eStatus, unsigned int uiSampleRate);
    void SendCommandSetParameter(void const*) {}
    void SendCommandGetParameter(void const*, void*) {}

private:
    // Sends one message with body byte 0 set, up to the given number of attempts while the
    // driver call fails. True when a call succeeded; *pReplyByte is then reply body byte 0.
    // False without a current DAC (nothing sent) or after every attempt failed.
    bool SendCommand(unsigned int uiMessageType, unsigned char ucBody, int iAttempts,
                     unsigned char* pReplyByte, int* piStatus = nullptr);

    juce::CriticalSection m_csCommand;
    std::atomic<int> m_iLastUpdateCommandStatus{0};
};
