#pragma once

#include "CtlProcess.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/ServiceFixture.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// A private runtime folder with a simulator service of the test's own at the user's fixed
// endpoint inside it, which is where vuxa-zp33ctl looks: nothing touches the user's service.
class CtlFixture : public ::testing::Test
{
public:
    // Parses one JSON value; a text that is not JSON fails the test and gives void.
    static juce::var ParseJson(const std::string& text);
    // The lines of a text (without their line ends).
    static std::vector<std::string> Lines(const std::string& text);
    // Whether a text holds a control character other than the line feed.
    static bool HasControlCharacters(const std::string& text);
    static bool Contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }

protected:
    void SetUp() override;

    // vuxa-dac-sim against the test's service; fails the test when it fails.
    std::string Sim(const std::vector<std::string>& args);
    // The simulator's status text of the DACs.
    std::string SimStatus() { return Sim({"status"}); }

    PrivateRuntime m_runtime;
    ipc::ServiceEndpoint m_endpoint = ipc::ServiceEndpoint::ForCurrentUser();
    std::unique_ptr<ServiceProcess> m_service;
};
