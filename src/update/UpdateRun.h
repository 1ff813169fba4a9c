#pragma once

#include "update/UpdateFailure.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CZQDacControl;

// One run of the update engine, the same for the window and the command line: the engine
// (CSpiUpdate::updateSystem) runs on its own "UpdateThread" while the thread that calls
// Execute hands the engine's progress to a callback, until the run has completely ended.
//
// A run has two fixed points, where observers are told on the executing thread:
//  - BeforeFirstUpdateMessage: the run is about to start; nothing has been sent to the DAC.
//  - RunEnded: the engine has returned (its closing pause and listener calls included) and
//    the outcome is known; the front end has not reported it yet.
// Observers keep records and hold resources around a run (a journal, a sleep inhibitor); they
// never change or stop it.
class UpdateRun
{
public:
    // Which front end runs the update.
    enum class Program
    {
        Window,
        CommandLine
    };

    // What a run is about, known before it starts.
    struct Facts
    {
        Program program = Program::Window;
        std::string serial;               // the DAC's serial, empty when not known
        unsigned char firmwareBefore = 0; // the stable firmware read before the run
        juce::File file;                  // the system file
    };

    // How a run ended.
    struct Result
    {
        juce::String errorText; // the engine's error text: empty after success
        UpdateFailure failure;  // what failed: nothing after success
        std::chrono::steady_clock::duration duration{};

        bool Succeeded() const { return errorText.isEmpty(); }
    };

    class Observer
    {
    public:
        virtual ~Observer() = default;
        virtual void BeforeFirstUpdateMessage(const Facts&) {}
        virtual void RunEnded(const Facts&, const Result&) {}
    };

    explicit UpdateRun(Facts facts);

    // Observers are told in the order they were added.
    void AddObserver(std::shared_ptr<Observer> observer);

    // The engine's progress, 0.0 to 1.0, on the thread that executes the run.
    using ProgressCallback = std::function<void(double progress)>;
    // Waits about the given time between two looks at the engine; may return early.
    using Wait = std::function<void(int milliseconds)>;

    // Runs the engine to its end and returns how it went. progress is called before every
    // wait and once more after the end. Nothing stops the write once it has begun: a quit of
    // the message loop meanwhile only lets the engine's closing listener calls give up waiting
    // for the message thread.
    Result Execute(const ProgressCallback& progress, const Wait& wait);

    const Facts& GetFacts() const { return m_facts; }

    // The facts of a run on the DAC control's current DAC: its serial and stable firmware
    // read.
    static Facts DescribeCurrentDac(CZQDacControl& control, const juce::File& file,
                                    Program program);

    static constexpr int ProgressPollMs = 100;

private:
    void TellBeforeFirstUpdateMessage() const;
    void TellRunEnded(const Result& result) const;

    const Facts m_facts;
    std::vector<std::shared_ptr<Observer>> m_observers;
};
