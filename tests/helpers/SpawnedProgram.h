#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A helper program that a test starts and ends: standard input from /dev/null, output and
// errors appended to a file, and no other descriptor of the test process inherited, save one
// that the caller passes on as descriptor 3. Killed and reaped when the object goes.
class SpawnedProgram
{
public:
    SpawnedProgram(const std::vector<std::string>& argv, const std::string& outputFile,
                   int passedFd = -1);
    ~SpawnedProgram();

    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Ends it now (SIGKILL) and reaps it. Idempotent.
    void Kill();

private:
    pid_t m_pid = -1;
};
