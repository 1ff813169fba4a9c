/*
 * Test fixtures for the DAC simulator. The simulator service runs either in this process or as a
 * separate program driven through shell commands, with its endpoint under a temporary root. A
 * watcher follows matching services through a notification port and its own run loop; it can open
 * a connection whose data queue is drained into m_entries. Its callbacks reach the watcher through
 * the refcon or info pointer, so it must outlive its registrations. Further helpers build the
 * expected update step sequence, read a JSON-lines transcript and count the update messages in it.
 */
#include "helpers/ServiceFixture.h"

#include "platform/MachPort.h"
#include "platform/NotificationPort.h"
#include "protocol/DacProtocol.h"
#include "sim/FirmwareImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace ipc;

ServiceEndpoint TempEndpoint::Endpoint() const
{
    return ServiceEndpoint(Root() + "/run/sim.sock");
}

InProcessService::InProcessService(const ServiceEndpoint& endpoint,
                                   sim::SimService::Options options)
{
    // The endpoint argument overrides whatever endpoint the options held.
    options.endpoint = endpoint;
    service = std::make_unique<sim::SimService>(kernel, options);
    const Expected<void> started = service->Start();
    EXPECT_TRUE(started) << started.error().text;
}

// ---- process -----------------------------------------------------------------------------

std::string ServiceProcess::ProgramPath()
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    // readlink does not end the text with a zero, so its returned length bounds the copy; on
    // failure the path is empty.
    std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    // The simulator is taken from the test program's own folder: "/b/tests/run-tests" gives
    // "/b/tests/vuxa-dac-sim", and an empty path gives the bare name.
    return path.substr(0, path.rfind('/') + 1) + "vuxa-dac-sim";
}

int ServiceProcess::Command(const std::vector<std::string>& args, std::string* out) const
{
    // Each part is wrapped in single quotes for the shell, and stderr is joined to stdout so the
    // caller sees both.
    std::string line = "'" + ProgramPath() + "' --endpoint '" + m_endpoint.SocketPath() + "'";
    for (const std::string& arg : args)
        line += " '" + arg + "'";
    line += " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        text += buffer.data();
    const int status = ::pclose(pipe);
    if (out != nullptr)
        *out = text;
    // Returns -1 when popen fails or the program ended by a signal; otherwise it returns the
    // program's exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServiceProcess::ServiceProcess(const ServiceEndpoint& endpoint) : m_endpoint(endpoint)
{
    std::string out;
    // The daemon's parent returns once the service listens, and names the child.
    if (Command({"serve", "--daemon"}, &out) != 0)
    {
        ADD_FAILURE() << "service did not start: " << out;
        return;
    }
    // Output containing "(pid 4321)" sets m_pid to 4321; without that text m_pid keeps its initial
    // value, and Kill only signals a positive pid.
    const std::size_t at = out.find("(pid ");
    if (at != std::string::npos)
        m_pid = static_cast<pid_t>(std::atoi(out.c_str() + at + 5));
}

ServiceProcess::~ServiceProcess()
{
    Kill();
}

void ServiceProcess::Kill()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        // Resetting the pid makes a second Kill, including the destructor's, do nothing.
        m_pid = -1;
    }
}

// ---- watcher -----------------------------------------------------------------------------

DacWatcher::DacWatcher()
{
    m_port = NotificationPortCreate();
    EXPECT_NE(m_port, nullptr);
    EXPECT_TRUE(
        m_loop.AddSource(NotificationPortGetRunLoopSource(m_port.get()), RunLoopMode::Default));
    const char* serviceClass = sim::SimKernel::kServiceClass;
    EXPECT_EQ(AddMatchingNotification(m_port.get(), kPublishNotification,
                                      ServiceMatching(serviceClass), &DacWatcher::OnPublished, this,
                                      &m_publishIterator),
              kStatusSuccess);
    EXPECT_EQ(AddMatchingNotification(m_port.get(), kTerminateNotification,
                                      ServiceMatching(serviceClass), &DacWatcher::OnTerminated,
                                      this, &m_terminateIterator),
              kStatusSuccess);
    // Draining both iterators at once records the services they already hold before the run loop
    // first runs.
    OnPublished(this, m_publishIterator);
    OnTerminated(this, m_terminateIterator);
}

DacWatcher::~DacWatcher()
{
    Close();
    for (ObjectHandle service : m_published)
        ObjectRelease(service);
    for (ObjectHandle service : m_terminated)
        ObjectRelease(service);
    ObjectRelease(m_publishIterator);
    ObjectRelease(m_terminateIterator);
    NotificationPortDestroy(m_port);
}

void DacWatcher::OnPublished(void* refcon, unsigned int iterator)
{
    auto* self = static_cast<DacWatcher*>(refcon);
    // Stops when IteratorNext gives an empty handle; each handle kept here is released in the
    // destructor.
    while (ObjectHandle service = IteratorNext(iterator))
        self->m_published.push_back(service);
}

void DacWatcher::OnTerminated(void* refcon, unsigned int iterator)
{
    auto* self = static_cast<DacWatcher*>(refcon);
    while (ObjectHandle service = IteratorNext(iterator))
        self->m_terminated.push_back(service);
}

bool DacWatcher::WaitForPublished(std::size_t count)
{
    // Waits for a total count, not for new arrivals: services recorded at construction count too.
    return m_loop.RunUntil([&] { return m_published.size() >= count; });
}

bool DacWatcher::WaitForTerminated(std::size_t count)
{
    return m_loop.RunUntil([&] { return m_terminated.size() >= count; });
}

void DacWatcher::OnQueue(MachPort*, void*, long, void* info)
{
    auto* self = static_cast<DacWatcher*>(info);
    // Dequeues each available entry into a 516-byte buffer, then shrinks it to the size the
    // dequeue reported. A failed dequeue ends the pass, and a null queue (after Close) dequeues
    // nothing.
    while (self->m_queue != nullptr && DataQueueDataAvailable(self->m_queue))
    {
        std::vector<std::uint8_t> entry(516);
        std::uint32_t size = static_cast<std::uint32_t>(entry.size());
        if (DataQueueDequeue(self->m_queue, entry.data(), &size) != kStatusSuccess)
            break;
        entry.resize(size);
        self->m_entries.push_back(std::move(entry));
    }
}

Status DacWatcher::Open(ObjectHandle service)
{
    // Each step stops at its first failure and keeps what it made so far; Close checks every
    // member on its own, so it tidies up after a partial Open.
    Status status = ServiceOpen(service, 0, &m_connection);
    if (status != kStatusSuccess)
        return status;
    m_queuePort = DataQueueAllocateNotificationPort();
    if (m_queuePort == 0)
        return kStatusError;
    status = ConnectSetNotificationPort(m_connection, 0, m_queuePort, 0);
    if (status == kStatusSuccess)
        status = ConnectMapMemory(m_connection, 0, &m_queue);
    if (status != kStatusSuccess)
        return status;
    m_machPort = MachPortCreateWithPort(m_queuePort, &DacWatcher::OnQueue, this);
    if (m_machPort == nullptr ||
        !m_loop.AddSource(MachPortCreateRunLoopSource(m_machPort.get()), RunLoopMode::Default))
        return kStatusError;
    const std::uint64_t clientType = 8;
    return ConnectCallScalarMethod(m_connection, 0, &clientType, 1, nullptr, nullptr);
}

void DacWatcher::Close()
{
    // Resources are released in the reverse order of Open, and each member is reset, so Close can
    // run again, as the destructor does.
    if (m_machPort != nullptr)
    {
        MachPortInvalidate(m_machPort.get());
        m_machPort.reset();
    }
    if (m_queue != nullptr)
    {
        ConnectUnmapMemory(m_connection, 0, m_queue);
        m_queue = nullptr;
    }
    if (m_queuePort != 0)
    {
        PortDestroy(m_queuePort);
        m_queuePort = 0;
    }
    if (m_connection != 0)
    {
        ServiceClose(m_connection);
        m_connection = 0;
    }
}

Status DacWatcher::GetStatusInfo(std::uint32_t& status, std::uint32_t& rate) const
{
    // The buffer starts zeroed, so a call that writes nothing leaves status and rate at zero; both
    // are read in host byte order.
    std::uint8_t info[16] = {};
    std::size_t size = sizeof(info);
    const Status result =
        ConnectCallMethod(m_connection, 6, nullptr, 0, nullptr, 0, nullptr, nullptr, info, &size);
    std::memcpy(&status, info, 4);
    std::memcpy(&rate, info + 4, 4);
    return result;
}

Status DacWatcher::Custom(std::uint32_t type, std::uint8_t byte, std::uint8_t* reply) const
{
    // The request carries the type in its first four bytes and the byte right after them; the
    // reply's byte at that same offset goes to reply when one is given.
    std::uint8_t request[516] = {};
    std::uint8_t answer[516] = {};
    std::memcpy(request, &type, 4);
    request[4] = byte;
    std::size_t size = sizeof(answer);
    const Status result = ConnectCallMethod(m_connection, 29, nullptr, 0, request, sizeof(request),
                                            nullptr, nullptr, answer, &size);
    if (reply != nullptr)
        *reply = answer[4];
    return result;
}

ServiceBackend::Options TestBackendOptions(const ServiceEndpoint& endpoint)
{
    ServiceBackend::Options options;
    options.endpoint = endpoint;
    // Short retry intervals keep reconnection waits in tests to a few milliseconds.
    options.firstRetryIntervalMs = 5;
    options.maxRetryIntervalMs = 50;
    return options;
}

// Builds the expected steps for kFirmwareBlockCount blocks of kFirmwareBlockSize bytes each. The
// image must hold at least that many bytes, as the indexing is unchecked.
std::vector<UpdateStep> UpdateSequence(const std::vector<std::uint8_t>& image)
{
    std::vector<UpdateStep> steps = {{402, 122}, {402, 80}};
    for (std::size_t block = 0; block < sim::kFirmwareBlockCount; ++block)
    {
        steps.push_back({401, 112});
        // Blocks are numbered from one and wrap at 256: index 0 gives 1, and index 255 gives 0.
        steps.push_back({401, static_cast<std::uint8_t>((block + 1) % 256)});
        std::uint8_t checksum = 0;
        for (std::size_t i = 0; i < sim::kFirmwareBlockSize; ++i)
        {
            const std::uint8_t byte = image[block * sim::kFirmwareBlockSize + i];
            // The checksum is the byte sum mod 256: bytes 200 and 100 give 44.
            checksum = static_cast<std::uint8_t>(checksum + byte);
            steps.push_back({401, byte});
        }
        steps.push_back({401, checksum});
        steps.push_back({402, 126});
    }
    steps.push_back({402, 113});
    for (std::size_t i = 0; i < sim::kClosingByteCount; ++i)
        steps.push_back({401, 81});
    return steps;
}

std::vector<TranscriptLine> ReadTranscript(const std::string& path)
{
    using Json = nlohmann::json;
    // The line's members, exactly these, each of its type.
    const auto unsigned32 = [](const Json& value)
    { return value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX; };
    const auto orNull = [&](const Json& value) { return value.is_null() || unsigned32(value); };
    const auto number = [](const Json& value) -> std::optional<std::uint32_t>
    {
        if (value.is_null())
            return std::nullopt;
        return value.get<std::uint32_t>();
    };
    std::vector<TranscriptLine> lines;
    std::ifstream file(path);
    std::string text;
    while (std::getline(file, text))
    {
        // Parsing without exceptions, so a malformed line comes back discarded and is reported
        // below instead of thrown.
        const Json json = Json::parse(text, nullptr, false);
        // Every member must be present. A missing t_us or serial defaults to null, and a missing
        // type, byte or reply defaults to -1, which is neither null nor unsigned; either way the
        // check fails. The size of 7 rules out extra members.
        if (json.is_discarded() || !json.is_object() || json.size() != 7 ||
            !json.value("t_us", Json()).is_number_unsigned() ||
            !json.value("serial", Json()).is_string() ||
            !unsigned32(json.value("selector", Json())) || !orNull(json.value("type", Json(-1))) ||
            !orNull(json.value("byte", Json(-1))) || !unsigned32(json.value("status", Json())) ||
            !orNull(json.value("reply", Json(-1))))
        {
            ADD_FAILURE() << "transcript line of another shape: " << text;
            continue;
        }
        TranscriptLine line;
        line.timeUs = json["t_us"].get<unsigned long long>();
        line.serial = json["serial"].get<std::string>();
        line.selector = json["selector"].get<std::uint32_t>();
        line.type = number(json["type"]);
        line.byte = number(json["byte"]);
        line.status = json["status"].get<std::uint32_t>();
        line.reply = number(json["reply"]);
        lines.push_back(std::move(line));
    }
    return lines;
}

int UpdateMessagesIn(const std::string& transcriptPath)
{
    int count = 0;
    for (const TranscriptLine& line : ReadTranscript(transcriptPath))
    {
        // Lines with other selectors, or with a null type or byte, do not count.
        if (line.selector != protocol::kSelectorCustomCommand || !line.type || !line.byte)
            continue;
        const bool command = *line.type == protocol::kMessageCommand &&
                             (*line.byte == protocol::kCommandUpdateReady ||
                              *line.byte == protocol::kCommandUpdateStart ||
                              *line.byte == protocol::kCommandUpdateStatus ||
                              *line.byte == protocol::kCommandUpdateFinish);
        // A data-byte message counts whatever its byte; a command message counts only for the four
        // update commands.
        count += (*line.type == protocol::kMessageDataByte || command) ? 1 : 0;
    }
    return count;
}
