/*
 * Sends single-byte commands to the current DAC through the driver's custom-command call and reads
 * back byte 0 of the reply body. The public queries and setters all build on the private
 * SendCommand, which looks up the device by the controller's current id and then retries the
 * driver call under m_csCommand. For a listener round, OnDeviceStatusChanged gathers its answers
 * before CallListenersWith. While a round's answers are set, GetSignalType and GetFirmwareVersion
 * return the stored values instead of sending again.
 */
#include "device/CZQDacControl.h"

#include "device/VavoduDevice.h"
#include "device/VavoduDriver.h"
#include "platform/Status.h"
#include "protocol/DacProtocol.h"

namespace
{
constexpr wchar_t kDriverName[] = L"VUXA USB Audio Device Driver";

constexpr unsigned char kSignalTypePcmByte = protocol::kDataSignalPcm;
constexpr unsigned char kSignalTypeDsdByte = protocol::kDataSignalDsd;
constexpr unsigned char kCommandSignalType = protocol::kCommandSignalType;
constexpr unsigned char kCommandMemberId = protocol::kCommandMemberId;
constexpr unsigned char kCommandFirmwareVersion = protocol::kCommandFirmwareVersion;
} // namespace

// AttachToController runs last, once the base and m_csCommand exist, because the controller may
// call OnDeviceStatusChanged from then on.
CZQDacControl::CZQDacControl(bool withoutPolling, std::shared_ptr<Sleeper> pSleeper)
    : CVavoduDeviceControlBase(kDriverName, withoutPolling, std::move(pSleeper))
{
    AttachToController();
}

CZQDacControl::~CZQDacControl()
{
    // Before m_csCommand goes: the polling thread must not be inside a callback that sends.
    DetachFromController();
}

void CZQDacControl::OnDeviceStatusChanged()
{
    // With no listeners the whole round is skipped, so no driver call is made.
    if (!HasListeners())
        return;
    // Every driver call of the round happens here, before the message thread is held.
    RoundAnswers answers;
    answers.ulSampleRate = m_pController->GetCurrentSampleRate();
    answers.eStreamingState = m_pController->GetStreamingState();
    m_pController->GetCustomDriverVersion(answers.ucDriverVersion[0], answers.ucDriverVersion[1],
                                          answers.ucDriverVersion[2]);
    answers.ucFirmwareVersion = GetFirmwareVersion();
    answers.iSignalType = GetSignalType();
    CallListenersWith(answers,
                      [&answers](CVavoduControlListener& listener)
                      {
                          listener.OnSampleRateChanged(answers.ulSampleRate);
                          listener.OnDriverVersionChanged();
                          listener.OnStreamingStateChanged(answers.eStreamingState);
                      });
}

void CZQDacControl::SetSignalType(eSignalType eType)
{
    const unsigned char body = eType == eSignalTypeDSD ? kSignalTypeDsdByte : kSignalTypePcmByte;
    SendCommand(kVavoduMessageToDevice, body, 1, nullptr);
}

int CZQDacControl::GetSignalType()
{
    // Inside a round the stored answer comes back with no command sent. Otherwise the query is
    // tried up to kQueryAttempts times. A failure gives kUndeterminedSignalType, and so does a
    // reply above 1, such as 5.
    if (const RoundAnswers* const answers = AnswersOfThisRound())
        return answers->iSignalType;
    unsigned char reply = 0;
    if (!SendCommand(kVavoduMessageQueryDevice, kCommandSignalType, kQueryAttempts, &reply))
        return kUndeterminedSignalType;
    return reply <= 1 ? reply : kUndeterminedSignalType;
}

int CZQDacControl::GetMemberID()
{
    unsigned char reply = 0;
    if (!SendCommand(kVavoduMessageQueryDevice, kCommandMemberId, kQueryAttempts, &reply))
        return 0;
    // Replies 0 to 2 pass through. A reply of 3 or more gives 0, the same as a failed query.
    return reply <= 2 ? reply : 0;
}

void CZQDacControl::SetSampleRate(unsigned long ulSampleRate)
{
    CVavoduDeviceControlBase::SetSampleRate(ulSampleRate);
}

unsigned char CZQDacControl::GetFirmwareVersion()
{
    if (const RoundAnswers* const answers = AnswersOfThisRound())
        return answers->ucFirmwareVersion;
    unsigned char reply = 0;
    // Only one attempt is made, unlike the signal-type and member-id queries.
    return SendCommand(kVavoduMessageQueryDevice, kCommandFirmwareVersion, 1, &reply) ? reply : 0;
}

unsigned char CZQDacControl::SendUpdateCommand(unsigned char ucCommand)
{
    unsigned char reply = 0;
    // The status is preset because SendCommand never writes it when no DAC is found; in that case
    // the stored status reads as no device.
    int status = platform::kStatusNoDevice;
    const bool sent = SendCommand(kVavoduMessageQueryDevice, ucCommand, 1, &reply, &status);
    // The status is stored whether or not the call succeeded, so GetLastUpdateCommandStatus
    // describes this call.
    m_iLastUpdateCommandStatus = status;
    return sent ? reply : 0;
}

bool CZQDacControl::SendUpdateData(unsigned char ucData)
{
    return SendCommand(kVavoduMessageToDevice, ucData, 1, nullptr);
}

CZQDacControl::UpdateGrant CZQDacControl::GetUpdateGrant()
{
    const auto device = VavoduDriver::GetVavoduDriver()->mDeviceList.LookupDeviceByDeviceId(
        m_pController->GetCurrentVavoduDeviceID());
    unsigned int grant = 0;
    // A missing device and a nonzero driver status both give Unknown, and so does any grant value
    // not listed below.
    if (device == nullptr || device->QueryUpdateGrant(&grant) != 0)
        return UpdateGrant::Unknown;
    switch (grant)
    {
    case protocol::kUpdateGrantNone:
        return UpdateGrant::Nobody;
    case protocol::kUpdateGrantThisConnection:
        return UpdateGrant::ThisProgram;
    case protocol::kUpdateGrantAnotherConnection:
        return UpdateGrant::AnotherProgram;
    default:
        return UpdateGrant::Unknown;
    }
}

VavoduDeviceID CZQDacControl::GetCurrentDeviceID()
{
    return m_pController->GetCurrentVavoduDeviceID();
}

void CZQDacControl::SetSignalStatus(tagVAVODU_SignalStatus eStatus, unsigned int uiSampleRate)
{
    const auto device = VavoduDriver::GetVavoduDriver()->mDeviceList.LookupDeviceByDeviceId(
        m_pController->GetCurrentVavoduDeviceID());
    if (device != nullptr)
        device->SetSignalStatus(eStatus, uiSampleRate);
}

bool CZQDacControl::SendCommand(unsigned int uiMessageType, unsigned char ucBody, int iAttempts,
                                unsigned char* pReplyByte, int* piStatus)
{
    // The device is looked up once, and every attempt goes to that same device.
    const auto device = VavoduDriver::GetVavoduDriver()->mDeviceList.LookupDeviceByDeviceId(
        m_pController->GetCurrentVavoduDeviceID());
    if (device == nullptr)
        return false;

    // The request is built once and reused by every attempt; each attempt overwrites the reply.
    tagVAVODU_Message request{};
    SetMessageType(uiMessageType, &request);
    SetMessageBody(ucBody, &request);
    tagVAVODU_Message reply{};
    for (int attempt = 0; attempt < iAttempts; ++attempt)
    {
        // The length is reset on each attempt because the driver call overwrites it with the
        // returned length.
        unsigned int replyLength = kVavoduMessageSize;
        int status = 0;
        {
            // Only the driver call is serialized, so commands from other threads can run between
            // two retries.
            const juce::ScopedLock command(m_csCommand);
            status = device->CustomCommand(&request, &reply, kVavoduMessageSize, &replyLength);
        }
        // The status ends up holding the last attempt's result. When iAttempts is 0 or less, no
        // attempt runs and the status is left untouched.
        if (piStatus != nullptr)
            *piStatus = status;
        if (status == 0)
        {
            // Only byte 0 of the reply body is copied, and only after a successful call.
            if (pReplyByte != nullptr)
                GetMessageBody(&reply, pReplyByte, 1);
            return true;
        }
    }
    return false;
}
