/*
 * Implements the facade: it creates and owns a CVavoduControllerMac, forwards most questions to it
 * and keeps a per-thread map of round answers. While a derived class calls its listeners through
 * CallListenersWith, an AnswersInForce guard registers that round's answers for the calling
 * thread, and the sample rate, streaming state and driver version are then served from them
 * instead of the driver. Registration with the controller is left to AttachToController and undone
 * by DetachFromController, which the destructor also calls before destroying the controller.
 */
#include "device/CVavoduDeviceControlBase.h"

#include "device/CVavoduControllerMac.h"
#include "device/VavoduDriver.h"

// When polling is on, the controller's thread already runs here, but the facade is not yet in its
// listener list, so no notice reaches this partly built object.
CVavoduDeviceControlBase::CVavoduDeviceControlBase(wchar_t const* szDriverName, bool withoutPolling,
                                                   std::shared_ptr<Sleeper> pSleeper)
    : m_pController(
          std::make_unique<CVavoduControllerMac>(szDriverName, withoutPolling, std::move(pSleeper)))
{
}

void CVavoduDeviceControlBase::AttachToController()
{
    m_pController->AddListener(this);
}

CVavoduDeviceControlBase::~CVavoduDeviceControlBase()
{
    // Detaching comes before the reset, since destroying the controller stops the thread and it
    // must not call into an object being destroyed; if a derived destructor already detached, this
    // call does nothing.
    DetachFromController();
    m_pController.reset();
}

void CVavoduDeviceControlBase::DetachFromController()
{
    if (m_bDetached)
        return;
    m_bDetached = true;
    // A notice under way may be waiting for the message thread, which may be the one
    // removing here: asking the polling thread to exit makes that wait give up (and its
    // driver calls end at once), so the removal cannot deadlock. The thread is stopped
    // right after anyway.
    m_pController->signalThreadShouldExit();
    m_pController->RemoveListener(this);
}

void CVavoduDeviceControlBase::SetSampleRate(unsigned long ulSampleRate)
{
    m_pController->SetSampleRate(ulSampleRate);
}

void CVavoduDeviceControlBase::AddListener(CVavoduControlListener* pListener)
{
    m_vListeners.Add(pListener);
}

void CVavoduDeviceControlBase::RemoveListener(CVavoduControlListener* pListener)
{
    m_vListeners.Remove(pListener);
}

void CVavoduDeviceControlBase::GetCustomDriverVersion(unsigned char& major, unsigned char& minor,
                                                      unsigned char& revision)
{
    // Inside a round on this thread the version comes from what was read before the message thread
    // was held; other threads and calls outside a round ask the driver.
    if (const RoundAnswers* const answers = AnswersOfThisRound())
    {
        major = answers->ucDriverVersion[0];
        minor = answers->ucDriverVersion[1];
        revision = answers->ucDriverVersion[2];
        return;
    }
    m_pController->GetCustomDriverVersion(major, minor, revision);
}

void CVavoduDeviceControlBase::GetDriverInformation(
    CVavoduControllerImp::DriverInformation* pInformation)
{
    // Not served from the round answers: every call here asks the driver live, also from inside a
    // callback.
    m_pController->GetDriverInformation(pInformation);
}

eVavoduStreamingState CVavoduDeviceControlBase::GetStreamingState()
{
    if (const RoundAnswers* const answers = AnswersOfThisRound())
        return answers->eStreamingState;
    return m_pController->GetStreamingState();
}

void CVavoduDeviceControlBase::GetAvailableSampleRates(std::vector<unsigned long>* pRates)
{
    m_pController->GetAvailableSampleRates(pRates);
}

unsigned long CVavoduDeviceControlBase::GetCurrentSampleRate()
{
    if (const RoundAnswers* const answers = AnswersOfThisRound())
        return answers->ulSampleRate;
    return m_pController->GetCurrentSampleRate();
}

int CVavoduDeviceControlBase::GetNumInputChannels()
{
    return m_pController->GetNumInputChannels();
}

int CVavoduDeviceControlBase::GetNumOutputChannels()
{
    return m_pController->GetNumOutputChannels();
}

void CVavoduDeviceControlBase::GetInputChannelInformation(
    CVavoduControllerImp::ChannelInformation* pInformation, unsigned long ulIndex)
{
    m_pController->GetInputChannelInformation(pInformation, ulIndex);
}

void CVavoduDeviceControlBase::GetOutputChannelInformation(
    CVavoduControllerImp::ChannelInformation* pInformation, unsigned long ulIndex)
{
    m_pController->GetOutputChannelInformation(pInformation, ulIndex);
}

void CVavoduDeviceControlBase::SetBufferSizes(CVavoduControllerImp::eStreamingBufferSize eStreaming,
                                              CVavoduControllerImp::eAsioBufferSize,
                                              CVavoduControllerImp::eWdmBufferSize)
{
    m_pController->SetBufferSize(eStreaming);
}

void CVavoduDeviceControlBase::GetCurrentBufferSizes(
    CVavoduControllerImp::eStreamingBufferSize* peStreaming,
    CVavoduControllerImp::eAsioBufferSize* peAsio, CVavoduControllerImp::eWdmBufferSize* peWdm)
{
    // Only the streaming size is known; the others report their first value.
    if (peStreaming != nullptr)
        *peStreaming = m_pController->GetCurrentBufferSize();
    if (peAsio != nullptr)
        *peAsio = CVavoduControllerImp::eAsioBufferSize0;
    if (peWdm != nullptr)
        *peWdm = CVavoduControllerImp::eWdmBufferSize0;
}

bool CVavoduDeviceControlBase::ExecuteCommand(VavoduMessage& request, VavoduMessage& reply)
{
    // The whole message size is sent and the reply length is dropped; the caller learns only
    // success or failure.
    int replyLength = 0;
    return m_pController->ExecuteCommand(&request, &reply, static_cast<int>(sizeof(request)),
                                         &replyLength);
}

const CVavoduDeviceControlBase::RoundAnswers* CVavoduDeviceControlBase::AnswersOfThisRound() const
{
    const std::lock_guard<std::mutex> lock(m_csRounds);
    // Keyed by thread id, so a round on the polling thread never changes what other threads are
    // told; the pointer is valid only while that round's AnswersInForce lives.
    const auto found = m_mRounds.find(std::this_thread::get_id());
    return found != m_mRounds.end() ? found->second : nullptr;
}

CVavoduDeviceControlBase::AnswersInForce::AnswersInForce(CVavoduDeviceControlBase& control,
                                                         const RoundAnswers& answers)
    : m_Control(control)
{
    const std::lock_guard<std::mutex> lock(m_Control.m_csRounds);
    // Only a pointer is stored, so the answers must outlive this guard, as the caller's reference
    // in CallListenersWith does; the destructor erases the entry for the same thread.
    m_Control.m_mRounds[std::this_thread::get_id()] = &answers;
}

CVavoduDeviceControlBase::AnswersInForce::~AnswersInForce()
{
    const std::lock_guard<std::mutex> lock(m_Control.m_csRounds);
    m_Control.m_mRounds.erase(std::this_thread::get_id());
}

bool CVavoduDeviceControlBase::SelectDevice(VavoduDeviceID const& deviceID)
{
    // The lookup goes through the shared driver list; with no match the current id stays as it
    // was.
    if (VavoduDriver::GetVavoduDriver()->mDeviceList.LookupDeviceByDeviceId(deviceID) == nullptr)
        return false;
    // The facade always makes its controller itself, of this one kind.
    auto& controller = static_cast<CVavoduControllerMac&>(*m_pController);
    // AddDevice makes the id current, and UpdateStatus then polls at once on the calling thread,
    // so any notice this causes is delivered before SelectDevice returns.
    controller.AddDevice(deviceID);
    controller.UpdateStatus();
    return true;
}
