/*
 * Sets up each test's private runtime and its own simulator service, then offers helpers. Sim runs
 * a simulator command through that service and fails the test on a nonzero result, while the
 * static helpers parse JSON, split lines and scan for control bytes.
 */
#include "CtlFixture.h"

#include <sstream>

void CtlFixture::SetUp()
{
    ASSERT_TRUE(m_runtime.IsValid());
    // The endpoint lies inside the test's own runtime folder, never in the user's.
    ASSERT_EQ(m_endpoint.SocketPath().rfind(m_runtime.getFile().getFullPathName().toStdString(), 0),
              0u);
    // The service is made only after the endpoint check passes, because a failed ASSERT returns
    // from SetUp before any service is started.
    m_service = std::make_unique<ServiceProcess>(m_endpoint);
    ASSERT_TRUE(m_service->Started());
}

std::string CtlFixture::Sim(const std::vector<std::string>& args)
{
    std::string out;
    std::string line;
    for (const std::string& arg : args)
        line += arg + " ";
    EXPECT_EQ(m_service->Command(args, &out), 0) << "vuxa-dac-sim " << line << ": " << out;
    return out;
}

juce::var CtlFixture::ParseJson(const std::string& text)
{
    juce::var value;
    const juce::Result parsed = juce::JSON::parse(juce::String::fromUTF8(text.c_str()), value);
    EXPECT_TRUE(parsed.wasOk()) << parsed.getErrorMessage() << " in: " << text;
    return value;
}

std::vector<std::string> CtlFixture::Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

bool CtlFixture::HasControlCharacters(const std::string& text)
{
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        // A line feed passes, so multi-line output is fine; tab, carriage return and DEL (0x7F)
        // all count as control characters.
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return true;
    }
    return false;
}
