/*
 * Starts a program with posix_spawnp using a fixed descriptor layout, and kills and reaps it on
 * Kill or on destruction. An m_pid above zero marks a live child.
 */
#include "helpers/SpawnedProgram.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& argv, const std::string& outputFile,
                               int passedFd)
{
    // An empty argv starts nothing and leaves m_pid at -1, so Started is false and Kill does
    // nothing.
    if (argv.empty())
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // File actions run in order, so this runs after descriptor 1 is opened and errors go to the
    // same appended file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passedFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, passedFd, 3);
    // Whatever else the test process holds (pipes to other programs among them) stays out.
    posix_spawn_file_actions_addclosefrom_np(&actions, passedFd >= 0 ? 4 : 3);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A failed spawn resets m_pid to -1, so Kill never signals or waits on it.
    if (::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedProgram::~SpawnedProgram()
{
    Kill();
}

void SpawnedProgram::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
