// The real updater started where it cannot show a window: over SSH (no DISPLAY) or with a
// display that nobody serves. It must say so in one line and leave with its documented
// status, before any window or message box is made.
#include "OutOfProcess.h"
#include "app/Application.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace
{
// Sets DISPLAY (or removes it) for this process and the programs it starts, while it lives.
class ScopedDisplayVariable
{
public:
    explicit ScopedDisplayVariable(const std::optional<std::string>& value)
    {
        if (const char* previous = std::getenv("DISPLAY"))
            m_previous = previous;
        Set(value);
    }
    ~ScopedDisplayVariable() { Set(m_previous); }

    ScopedDisplayVariable(const ScopedDisplayVariable&) = delete;
    ScopedDisplayVariable& operator=(const ScopedDisplayVariable&) = delete;

private:
    static void Set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv("DISPLAY", value->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    std::optional<std::string> m_previous;
};

// A display number that no X server on this machine listens on: servers take the lowest free
// numbers, so one far above them, without a socket or a lock file, stays unserved.
std::string UnservedDisplay()
{
    for (int number = 4700; number < 4800; ++number)
    {
        const auto n = juce::String(number);
        if (!juce::File("/tmp/.X11-unix/X" + n).exists() &&
            !juce::File("/tmp/.X" + n + "-lock").exists())
            return ":" + n.toStdString();
    }
    return {};
}

struct Case
{
    const char* what;
    std::optional<std::string> display;
    // What the one line must name as the display tried.
    std::string named;
};
} // namespace

TEST(AppWithoutDisplay, SaysSoInOneLineAndExitsWithItsStatus)
{
    const auto updater = BinFolder().getChildFile("vuxa-zp33-updater");
    ASSERT_TRUE(updater.existsAsFile());
    // No simulator service runs in this runtime folder: on its way up the updater finds no
    // DAC, which is what made it show a box without a display.
    const PrivateRuntime runtime;
    ASSERT_TRUE(runtime.IsValid());
    const TempFolder work("vuxa-no-display");
    ASSERT_TRUE(work.IsValid());
    const auto unserved = UnservedDisplay();
    ASSERT_FALSE(unserved.empty());

    const Case cases[] = {
        {"DISPLAY unset", std::nullopt, "DISPLAY is not set"},
        {"DISPLAY empty", std::string(), "DISPLAY is not set"},
        {"a display nobody serves", unserved, "display " + unserved},
        // A name that would retitle the terminal is printed escaped.
        {"a display named with control characters", unserved + "\x1b]0;pwned\a",
         "display " + unserved + "\\x1B]0;pwned\\x07"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto errorsFile = work.getFile().getChildFile("errors.txt");
        errorsFile.deleteFile();
        std::optional<int> status;
        {
            const ScopedDisplayVariable display(c.display);
            ProgramProcess app({updater.getFullPathName().toStdString()}, errorsFile);
            ASSERT_TRUE(app.Started());
            status = app.WaitForExit(20000);
        }
        if (!status.has_value() || !WIFEXITED(*status))
        {
            ADD_FAILURE() << (status ? "ended by signal " + std::to_string(WTERMSIG(*status))
                                     : std::string("still running"));
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(*status), Application::NoDisplayExitStatus);

        const auto errors = errorsFile.loadFileAsString();
        juce::StringArray lines;
        lines.addLines(errors.trimEnd());
        EXPECT_EQ(lines.size(), 1) << errors;
        EXPECT_TRUE(errors.contains(c.named)) << errors;
        EXPECT_TRUE(errors.contains("vuxa-zp33ctl")) << errors;
        const std::string bytes = errors.trimEnd().toStdString();
        EXPECT_TRUE(std::none_of(bytes.begin(), bytes.end(),
                                 [](char c)
                                 { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            << errors;
    }
}
