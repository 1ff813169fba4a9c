#include "OutOfProcess.h"

juce::File BinFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

std::optional<juce::String> RunCommand(const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return std::nullopt;
    const auto output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish(timeoutMs) || process.getExitCode() != 0)
        return std::nullopt;
    return output;
}

bool WindowShown(const juce::String& title)
{
    const auto ids = RunCommand({"xdotool", "search", "--onlyvisible", "--name", title});
    return ids.has_value() && ids->trim().isNotEmpty();
}

std::optional<juce::Rectangle<int>> FindWindow(const juce::String& title)
{
    // JUCE names its windows through _NET_WM_NAME, which xdotool matches; xwininfo then
    // reads the geometry and the title of that window.
    const auto ids = RunCommand({"xdotool", "search", "--onlyvisible", "--name", title});
    if (!ids || ids->trim().isEmpty())
        return std::nullopt;
    const auto id = ids->trim().upToFirstOccurrenceOf("\n", false, false).trim();
    const auto output = RunCommand({"xwininfo", "-id", id});
    if (!output || !output->contains("\"" + title + "\""))
        return std::nullopt;
    const auto value = [&](const char* key)
    {
        return output->fromFirstOccurrenceOf(key, false, false)
            .upToFirstOccurrenceOf("\n", false, false)
            .trim()
            .getIntValue();
    };
    return juce::Rectangle<int>(value("Absolute upper-left X:"), value("Absolute upper-left Y:"),
                                value("Width:"), value("Height:"));
}
