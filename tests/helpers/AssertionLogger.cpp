/*
 * Routes every JUCE log message to stderr and treats those starting with AssertionPrefix as
 * failures: inside a running test they become a gtest failure, outside one they mark the run so
 * ExitCode returns EXIT_FAILURE, and after MainEnded they end the process. An Expected object
 * counts, instead of failing, the assertions naming one source file while it lives.
 */
#include "helpers/AssertionLogger.h"

#include "platform/NoDestructor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

AssertionLogger& AssertionLogger::Install()
{
    static platform::NoDestructor<AssertionLogger> logger;
    juce::Logger::setCurrentLogger(&logger.Get());
    return logger.Get();
}

int AssertionLogger::ExitCode(int testResult) const
{
    return testResult != 0 || m_bFailedOutsideTest ? EXIT_FAILURE : EXIT_SUCCESS;
}

void AssertionLogger::MainEnded()
{
    m_bMainEnded = true;
}

void AssertionLogger::logMessage(const juce::String& message)
{
    std::fprintf(stderr, "%s\n", message.toRawUTF8());
    std::fflush(stderr);
    if (!message.startsWith(AssertionPrefix))
        return;
    {
        const std::lock_guard<std::mutex> lock(m_expectedLock);
        // The space and colon around the name make it match as a whole token before the line
        // number: "Foo.cpp" matches " Foo.cpp:12" but not " MyFoo.cpp:12".
        if (m_expectedFile.isNotEmpty() && message.contains(" " + m_expectedFile + ":"))
        {
            ++m_iExpectedCount;
            return;
        }
    }
    if (!m_bMainEnded && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
    {
        ADD_FAILURE() << message;
        return;
    }
    m_bFailedOutsideTest = true;
    if (m_bMainEnded)
        std::_Exit(EXIT_FAILURE);
}

AssertionLogger::Expected::Expected(const char* sourceFile)
{
    AssertionLogger& logger = Install();
    const std::lock_guard<std::mutex> lock(logger.m_expectedLock);
    logger.m_expectedFile = sourceFile;
    logger.m_iExpectedCount = 0;
}

AssertionLogger::Expected::~Expected()
{
    AssertionLogger& logger = Install();
    const std::lock_guard<std::mutex> lock(logger.m_expectedLock);
    logger.m_expectedFile.clear();
}

int AssertionLogger::Expected::Count() const
{
    AssertionLogger& logger = Install();
    const std::lock_guard<std::mutex> lock(logger.m_expectedLock);
    return logger.m_iExpectedCount;
}
