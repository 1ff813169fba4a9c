#pragma once

#include "helpers/TempFolder.h"
#include "ipc/ServiceBackend.h"
#include "ipc/ServiceEndpoint.h"
#include "platform/DriverServices.h"
#include "platform/ManualRunLoop.h"
#include "sim/SimKernel.h"
#include "simservice/SimService.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A private temporary folder with an endpoint inside it (the service makes the endpoint's
// own folder); removed with everything in it at the end.
class TempEndpoint
{
public:
    std::string Root() const { return m_folder.Path(); }
    ipc::ServiceEndpoint Endpoint() const;

private:
    TempFolder m_folder{"vuxa-svc-test"};
};

// A simulator service in this process on a kernel of its own.
struct InProcessService
{
    explicit InProcessService(const ipc::ServiceEndpoint& endpoint,
                              sim::SimService::Options options = {});
    std::shared_ptr<sim::SimKernel> kernel = std::make_shared<sim::SimKernel>();
    std::unique_ptr<sim::SimService> service;
};

// The service program (vuxa-dac-sim beside the test executable) started as a daemon on an
// endpoint; killed at the end if it still runs.
class ServiceProcess
{
public:
    explicit ServiceProcess(const ipc::ServiceEndpoint& endpoint);
    ~ServiceProcess();
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Runs the command line against the endpoint; returns the exit code, output in out.
    int Command(const std::vector<std::string>& args, std::string* out = nullptr) const;
    void Kill();

    static std::string ProgramPath();

private:
    ipc::ServiceEndpoint m_endpoint;
    pid_t m_pid = -1;
};

// Watches the DACs the way discovery does, through the driver-service layer on a manual run
// loop: publish and terminate registrations whose callbacks run only when the loop is pumped.
class DacWatcher
{
public:
    DacWatcher();
    ~DacWatcher();

    platform::ManualRunLoop& Loop() { return m_loop; }
    // Services published and terminated so far (handles, as the callbacks received them).
    const std::vector<platform::ObjectHandle>& Published() const { return m_published; }
    const std::vector<platform::ObjectHandle>& Terminated() const { return m_terminated; }
    bool WaitForPublished(std::size_t count);
    bool WaitForTerminated(std::size_t count);

    // Opens a user client on a published service, with its data queue signalled on the loop.
    platform::Status Open(platform::ObjectHandle service);
    platform::ObjectHandle Connection() const { return m_connection; }
    void Close();
    // Entries drained from the data queue by the port callback.
    const std::vector<std::vector<std::uint8_t>>& QueueEntries() const { return m_entries; }

    // Selector 6: streaming status and rate.
    platform::Status GetStatusInfo(std::uint32_t& status, std::uint32_t& rate) const;
    // Selector 29 with a 516-byte message; reply byte 0 out.
    platform::Status Custom(std::uint32_t type, std::uint8_t byte, std::uint8_t* reply) const;

private:
    static void OnPublished(void* refcon, unsigned int iterator);
    static void OnTerminated(void* refcon, unsigned int iterator);
    static void OnQueue(platform::MachPort* port, void* message, long size, void* info);

    platform::ManualRunLoop m_loop;
    std::unique_ptr<platform::NotificationPort> m_port;
    platform::ObjectHandle m_publishIterator = 0;
    platform::ObjectHandle m_terminateIterator = 0;
    std::vector<platform::ObjectHandle> m_published;
    std::vector<platform::ObjectHandle> m_terminated;

    platform::ObjectHandle m_connection = 0;
    platform::PortHandle m_queuePort = 0;
    platform::DataQueue* m_queue = nullptr;
    std::unique_ptr<platform::MachPort> m_machPort;
    std::vector<std::vector<std::uint8_t>> m_entries;
};

// Backend options for tests: the endpoint given, quick reconnection.
ipc::ServiceBackend::Options TestBackendOptions(const ipc::ServiceEndpoint& endpoint);

// One custom message of the update as the DAC receives it: a data byte (401) or a command
// (402).
struct UpdateStep
{
    std::uint32_t type;
    std::uint8_t byte;
    bool operator==(const UpdateStep& other) const
    {
        return type == other.type && byte == other.byte;
    }
};

// The whole update of an image, in order: ready, start, each block framed and followed by a
// status poll, finish, the closing bytes.
std::vector<UpdateStep> UpdateSequence(const std::vector<std::uint8_t>& image);

// One line of a service transcript; type and byte are empty where the call carried no custom
// message, reply where it had none.
struct TranscriptLine
{
    unsigned long long timeUs = 0;
    std::string serial;
    std::uint32_t selector = 0;
    std::optional<std::uint32_t> type;
    std::optional<std::uint32_t> byte;
    std::uint32_t status = 0;
    std::optional<std::uint32_t> reply;
};

// Reads a transcript file; a line of any other shape fails the calling test and is skipped.
std::vector<TranscriptLine> ReadTranscript(const std::string& path);

// How many update messages (data bytes, and the commands ready, start, status and finish) a
// transcript file shows, accepted or not.
int UpdateMessagesIn(const std::string& transcriptPath);
