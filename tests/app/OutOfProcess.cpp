#include "OutOfProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

ProgramProcess::ProgramProcess(const std::vector<std::string>& command,
                               const juce::File& errorsFile)
{
    std::vector<char*> argv;
    for (const auto& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto errorsPath = errorsFile.getFullPathName().toStdString();
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid != 0)
        return;
    // The child: only calls that are safe between fork and exec. It goes with the test when
    // the test is killed (a time-out), instead of living on beside the next tests.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, SIG_DFL);
    if (!errorsPath.empty())
    {
        const int fd = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::dup2(fd, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

ProgramProcess::~ProgramProcess()
{
    if (m_pid > 0 && !m_status)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ProgramProcess::Signal(int signal) const
{
    return m_pid > 0 && !m_status && ::kill(m_pid, signal) == 0;
}

bool ProgramProcess::Running()
{
    return m_pid > 0 && !Reap();
}

std::optional<int> ProgramProcess::WaitForExit(int timeoutMs)
{
    WaitFor([this] { return m_pid <= 0 || Reap(); }, timeoutMs);
    return m_status;
}

bool ProgramProcess::Reap()
{
    if (m_status)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = status;
    return m_status.has_value();
}

std::optional<juce::String> FindWindowId(pid_t pid, const juce::String& title)
{
    if (pid <= 0)
        return std::nullopt;
    // xdotool matches a pattern, ignoring case ("System Update" would find the main window's
    // "... SYSTEM UPDATER ..."): the whole title, every character as itself.
    juce::String pattern = "^";
    for (int i = 0; i < title.length(); ++i)
    {
        const auto character = title[i];
        if (juce::String("\\^$.|?*+()[]{}").containsChar(character))
            pattern << "\\";
        pattern << juce::String::charToString(character);
    }
    pattern << "$";
    // --all: the window must match both the process and the title.
    const auto ids = RunCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                 juce::String(pid), "--name", pattern});
    if (!ids || ids->trim().isEmpty())
        return std::nullopt;
    return ids->trim().upToFirstOccurrenceOf("\n", false, false).trim();
}

bool WindowShown(pid_t pid, const juce::String& title)
{
    return FindWindowId(pid, title).has_value();
}

std::optional<juce::Rectangle<int>> FindWindow(pid_t pid, const juce::String& title)
{
    // JUCE names its windows through _NET_WM_NAME, which xdotool matches; xwininfo then
    // reads the geometry and the title of that window.
    const auto id = FindWindowId(pid, title);
    if (!id)
        return std::nullopt;
    const auto output = RunCommand({"xwininfo", "-id", *id});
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
