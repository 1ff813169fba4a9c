#include "simservice/SimDaemon.h"

#include "platform/FileDescriptor.h"
#include "platform/RetryOnSignal.h"
#include "sim/SimKernel.h"
#include "simservice/SimCommandLine.h"
#include "simservice/SimService.h"
#include "support/TerminalText.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace sim
{

void SimDaemon::Detach(int& keep)
{
    ::setsid(); // a new session, without a controlling terminal
    if (::chdir("/") != 0)
    {
        // Keep going: the folder only matters for relative paths, which are resolved by
        // the command line.
    }
    // Out of the standard streams' way first: the caller may have started us without them.
    const int moved = ::fcntl(keep, F_DUPFD_CLOEXEC, 3);
    if (moved >= 0 && moved != keep)
    {
        ::close(keep);
        keep = moved;
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
    {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    // Nothing else inherited stays open (a pipe of the caller would never see its end).
    if (keep != 3)
    {
        ::dup2(keep, 3);
        ::close(keep);
        keep = 3;
    }
    if (::close_range(4, ~0u, 0) != 0)
    {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 4; fd < (limit > 0 ? limit : 1024); ++fd)
            ::close(static_cast<int>(fd));
    }
}

int SimDaemon::Serve(const ipc::ServiceEndpoint& endpoint, bool daemon, std::ostream& out,
                     std::ostream& err)
{
    int ready[2] = {-1, -1};
    if (daemon)
    {
        // The parent returns once the child serves (or tells why it cannot), so that the
        // next command finds the service.
        if (::pipe2(ready, O_CLOEXEC) != 0)
        {
            err << "vuxa-dac-sim: cannot start: no pipe\n";
            return SimCommandLine::kExitFailed;
        }
        const pid_t child = ::fork();
        if (child < 0)
        {
            err << "vuxa-dac-sim: cannot start: fork failed\n";
            return SimCommandLine::kExitFailed;
        }
        if (child > 0)
        {
            ::close(ready[1]);
            const platform::FileDescriptor readEnd(ready[0]);
            std::string message;
            char buffer[256];
            ssize_t got = 0;
            while ((got = platform::RetryOnSignal(
                        [&] { return ::read(readEnd.Get(), buffer, sizeof(buffer)); })) > 0)
                message.append(buffer, static_cast<std::size_t>(got));
            if (message.rfind("ok", 0) == 0)
            {
                out << "serving at " << TerminalText::Escape(endpoint.SocketPath()) << " (pid "
                    << child << ")\n";
                return SimCommandLine::kExitOk;
            }
            err << "vuxa-dac-sim: "
                << (message.empty() ? "the service failed to start" : TerminalText::Escape(message))
                << "\n";
            return SimCommandLine::kExitFailed;
        }
        ::close(ready[0]);
        Detach(ready[1]);
    }

    // Signals end the service through the waiting thread below, not asynchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto kernel = std::make_shared<SimKernel>();
    kernel->SetCallLogLimit(0); // nobody reads it here; the transcript sees every call
    SimService::Options options;
    options.endpoint = endpoint;
    SimService service(kernel, options);
    const platform::Expected<void> started = service.Start();
    if (daemon)
    {
        const platform::FileDescriptor writeEnd(ready[1]);
        const std::string message = started ? "ok" : started.error().text;
        if (platform::RetryOnSignal(
                [&] { return ::write(writeEnd.Get(), message.data(), message.size()); }) < 0)
        {
            // The parent is gone; nothing to tell.
        }
    }
    if (!started)
    {
        err << "vuxa-dac-sim: " << TerminalText::Escape(started.error().text) << "\n";
        return SimCommandLine::kExitFailed;
    }
    if (!daemon)
        out << "serving at " << TerminalText::Escape(endpoint.SocketPath()) << std::endl;

    std::thread(
        [&service, stopSignals]
        {
            pthread_setname_np(pthread_self(), "sim-signals");
            int signal = 0;
            sigwait(&stopSignals, &signal);
            service.RequestStop();
        })
        .detach();
    service.WaitUntilStopRequested();
    service.Stop();
    return SimCommandLine::kExitOk;
}

} // namespace sim
