#pragma once

#include "device/CVavoduControlListener.h"
#include "device/CVavoduControllerImpMac.h"
#include "device/CVavoduListenerList.h"
#include "device/CVavoduMessageListener.h"
#include "timing/Sleeper.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The application's face of the DAC: owns the controller, forwards questions to it and turns
// its status notice into calls on the application's CVavoduControlListener objects.
//
// Listener callbacks (OnSampleRateChanged, OnDriverVersionChanged, OnStreamingStateChanged)
// run on the polling thread "VAVODU Event" while the message thread is held for them: the
// message thread is parked for the duration of the whole round of calls. So that a slow or
// stalled driver cannot freeze the window, the round makes its driver calls first, without
// the message thread, and only hands the results over while holding it: during the round,
// the questions a listener asks on the polling thread (sample rate, streaming state, driver
// version, and the DAC control's signal type and firmware version) are answered from what
// was read for the round, without a driver call. Other threads are answered live.
// In a callback a listener MAY:
//  - take juce::MessageManagerLock (granted at once) and touch components;
//  - ask the facade and its DAC commands anything (GetStreamingState, GetFirmwareVersion...);
//  - AddListener / RemoveListener, also itself;
//  - post asynchronous work to the message thread (juce::MessageManager::callAsync).
// It MUST NOT wait for the message thread to run something (callFunctionOnMessageThread, or
// waiting on work posted to it), nor for a thread that itself waits for the message thread:
// the message thread is parked until the callback returns.
//
// Removal: RemoveListener may be called on any thread, also from inside a callback. Once it
// has returned the listener is not called again and no call of it is still running (except
// a call further up the remover's own stack). On the message thread it never blocks, because
// no callback can run while the message thread runs. On another thread it waits for a running
// call of that listener to end, so it must not hold a lock that the callback needs.
//
// Destruction: the facade leaves the controller's listener list first, so the polling thread
// never calls into a facade whose destruction has begun; then the controller is destroyed,
// which stops the polling thread (waiting up to 5000 ms) and closes the driver.
class CVavoduDeviceControlBase : public CVavoduMessageListener
{
public:
    enum eSignalType
    {
        eSignalTypePCM = 0,
        eSignalTypeDSD = 1,
    };

    CVavoduDeviceControlBase(wchar_t const* szDriverName, bool withoutPolling,
                             std::shared_ptr<Sleeper> pSleeper = Sleeper::Periodic());

    void OnMessageReceived(VavoduMessage const&) override {}
    void OnDeviceStatusChanged() override {}
    virtual ~CVavoduDeviceControlBase();
    virtual void SetSignalType(eSignalType) {}
    virtual int GetSignalType() { return 0; }
    virtual int GetMemberID() { return 0; }
    virtual void SetSampleRate(unsigned long ulSampleRate);

    // Appends without a check for duplicates (null entries are kept and skipped).
    void AddListener(CVavoduControlListener* pListener);
    // Removes every entry equal to the pointer; see the class comment for the guarantee.
    void RemoveListener(CVavoduControlListener* pListener);

    void GetCustomDriverVersion(unsigned char& major, unsigned char& minor,
                                unsigned char& revision);
    void GetDriverInformation(CVavoduControllerImp::DriverInformation* pInformation);
    eVavoduStreamingState GetStreamingState();
    void GetAvailableSampleRates(std::vector<unsigned long>* pRates);
    unsigned long GetCurrentSampleRate();
    int GetNumInputChannels();
    int GetNumOutputChannels();
    void GetInputChannelInformation(CVavoduControllerImp::ChannelInformation* pInformation,
                                    unsigned long ulIndex);
    void GetOutputChannelInformation(CVavoduControllerImp::ChannelInformation* pInformation,
                                     unsigned long ulIndex);
    void SetBufferSizes(CVavoduControllerImp::eStreamingBufferSize eStreaming,
                        CVavoduControllerImp::eAsioBufferSize eAsio,
                        CVavoduControllerImp::eWdmBufferSize eWdm);
    void GetCurrentBufferSizes(CVavoduControllerImp::eStreamingBufferSize* peStreaming,
                               CVavoduControllerImp::eAsioBufferSize* peAsio,
                               CVavoduControllerImp::eWdmBufferSize* peWdm);
    int GetCurrentAsioBufferSamples() { return 0; }
    int GetCurrentWdmBufferSamples() { return 0; }
    int GetCurrentAsioBufferMicroSeconds() { return 0; }
    int GetCurrentWdmBufferMicroSeconds() { return 0; }
    bool ExecuteCommand(VavoduMessage& request, VavoduMessage& reply);

    // Makes the present DAC with this id the current one, as its arrival would, and looks it
    // up at once (one poll, which tells the listeners when it changed something), so that the
    // questions and commands that follow are about it. For tools that act on a DAC the user
    // names. Call it on the thread that receives the driver's notices. False, and nothing
    // changed, when no such DAC is present.
    bool SelectDevice(VavoduDeviceID const& deviceID);

protected:
    // What one round of listener calls hands over; read before the message thread is held.
    struct RoundAnswers
    {
        unsigned long ulSampleRate = 0;
        eVavoduStreamingState eStreamingState = eVavoduStreamingStateUnknown;
        unsigned char ucDriverVersion[3] = {};
        int iSignalType = 0;
        unsigned char ucFirmwareVersion = 0;
    };

    // Calls call(listener) on each application listener with the answers in force for the
    // calling thread (see the class comment).
    template <typename Call> void CallListenersWith(const RoundAnswers& answers, Call&& call)
    {
        const AnswersInForce inForce(*this, answers);
        CallListeners(std::forward<Call>(call));
    }
    // The answers of a round running on the calling thread, or null.
    const RoundAnswers* AnswersOfThisRound() const;
    bool HasListeners() const { return !m_vListeners.IsEmpty(); }

    // Leaves the controller's listener list; when it returns the polling thread is not in,
    // and will not enter, OnDeviceStatusChanged. A derived destructor calls it first, before
    // any of its own members go. Safe to call more than once.
    void DetachFromController();
    // Registers with the controller for its notices; the most derived class calls it at the
    // end of its constructor, because the polling thread calls the notice virtually and
    // already runs.
    void AttachToController();

    // Calls call(listener) on each application listener, in list order.
    template <typename Call> void CallListeners(Call&& call)
    {
        m_vListeners.CallEach(m_pController.get(), std::forward<Call>(call));
    }

    CVavoduListenerList<CVavoduControlListener> m_vListeners;
    std::unique_ptr<CVavoduControllerImpMac> m_pController;

private:
    class AnswersInForce
    {
    public:
        AnswersInForce(CVavoduDeviceControlBase& control, const RoundAnswers& answers);
        ~AnswersInForce();
        AnswersInForce(const AnswersInForce&) = delete;
        AnswersInForce& operator=(const AnswersInForce&) = delete;

    private:
        CVavoduDeviceControlBase& m_Control;
    };

    bool m_bDetached = false;
    mutable std::mutex m_csRounds;
    std::map<std::thread::id, const RoundAnswers*> m_mRounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CVavoduDeviceControlBase)
};
