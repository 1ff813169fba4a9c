/*
 * Runs SimCommandLine::Run inside the test process and captures its exit code and both output
 * streams in an Outcome. Argument errors must end with kExitUsage and a message before anything
 * reaches a service. With no service, each command must fail and name the socket it tried. Against
 * an InProcessService, commands must change the DACs the kernel holds and what a DacWatcher sees
 * over the socket. Help and version must answer without any service.
 */
#include "helpers/ServiceFixture.h"

#include "platform/ScopedDefaultBackend.h"
#include "simservice/SimCommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using sim::SimCommandLine;

namespace
{
struct Outcome
{
    // -1 is never a code the tool is expected to return, so an unset outcome cannot pass for
    // success.
    int code = -1;
    std::string out;
    std::string err;
};

Outcome RunCli(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    // Run writes to the given streams rather than to the process's own, which lets every call be
    // checked in isolation.
    outcome.code = SimCommandLine::Run(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}
} // namespace

TEST(SimCommandLineTest, BadArgumentsAreRefusedWithAMessageBeforeAnythingIsSent)
{
    TempEndpoint temp;
    struct Row
    {
        std::vector<std::string> args;
        // A fragment expected somewhere in err. "state: use stopped", for example, matches the
        // start of the longer list message.
        const char* message;
    };
    // The rate rows show that only a plain nonzero decimal that fits in 32 bits is accepted. Hex,
    // a sign, leading whitespace, a unit, a fraction and 4294967296 (2^32) are all refused.
    const std::vector<Row> rows = {
        {{}, "no command given"},
        {{"dance"}, "unknown command 'dance'"},
        {{"--endpoint"}, "--endpoint needs an absolute socket path"},
        {{"--endpoint", "relative.sock", "status"}, "--endpoint needs an absolute socket path"},
        {{"serve", "--foreground"}, "serve: unexpected argument '--foreground'"},
        {{"serve", "--daemon", "--daemon"}, "serve: unexpected argument '--daemon'"},
        {{"stop", "now"}, "stop: unexpected argument 'now'"},
        {{"status", "--serial", "X"}, "unknown option --serial for status"},
        {{"plug", "--firmware"}, "--firmware needs a value"},
        {{"plug", "--firmware", "0x1FF"}, "--firmware takes a byte"},
        {{"plug", "--firmware", "abc"}, "--firmware takes a byte"},
        {{"plug", "--driver-version", "1.2"}, "--driver-version takes A.B.C"},
        {{"plug", "--driver-version", "1.2.300"}, "--driver-version takes A.B.C"},
        {{"plug", "--driver-version", "1.2.3."}, "--driver-version takes A.B.C"},
        {{"plug", "--serial", "A", "--serial", "B"}, "--serial is given twice"},
        {{"plug", "--serial", std::string(33, 'S')}, "--serial takes 1 to 32 characters"},
        {{"plug", "--serial", ""}, "--serial takes 1 to 32 characters"},
        {{"fault", "busy", "3", "--serial", ""}, "--serial takes 1 to 32 characters"},
        {{"fault", "fail", "6", "1", "--serial", std::string(33, 'S')},
         "--serial takes 1 to 32 characters"},
        {{"plug", "--colour", "red"}, "unknown option --colour for plug"},
        {{"unplug", "ZP33"}, "unplug: unexpected argument 'ZP33'"},
        {{"state"}, "state: missing argument"},
        {{"state", "paused"}, "state: use stopped, ready, prepared, running, error or a number"},
        {{"state", "-1"}, "state: use stopped"},
        {{"rate", "fast"}, "rate: give the sample rate in Hz"},
        {{"rate", "0"}, "rate: give the sample rate in Hz"},
        {{"rate", "44100Hz"}, "rate: give the sample rate in Hz"},
        {{"rate", "4294967296"}, "rate: give the sample rate in Hz"},
        {{"rate", "0xAC44"}, "rate: give the sample rate in Hz"},
        {{"rate", "\t44100"}, "rate: give the sample rate in Hz"},
        {{"rate", "+44100"}, "rate: give the sample rate in Hz"},
        {{"rate", "44100.0"}, "rate: give the sample rate in Hz"},
        {{"signal", "analog"}, "signal: use pcm or dsd"},
        {{"signal"}, "signal: missing argument"},
        {{"transcript"}, "transcript: missing argument"},
        {{"transcript", "a", "b"}, "transcript: unexpected argument 'b'"},
        {{"fault"}, "fault: say which"},
        {{"fault", "melt"}, "fault: unknown fault 'melt'"},
        {{"fault", "fail", "29"}, "fault fail: missing argument"},
        {{"fault", "fail", "256", "1"}, "fault fail: selector must be a number from 0 to 255"},
        {{"fault", "fail", "29", "0"}, "fault fail: count must be a number from 1"},
        {{"fault", "fail", "29", "1", "--status", "0"},
         "--status must be a non-zero 32-bit number"},
        {{"fault", "busy", "x"}, "fault busy: count must be a number"},
        {{"fault", "unplug-at", "4097"}, "fault unplug-at: block must be a number from 1 to 4096"},
        {{"fault", "unplug-at", "0"}, "fault unplug-at: block must be a number from 1 to 4096"},
        {{"fault", "alternate-firmware"}, "fault alternate-firmware: use 'on'"},
        {{"fault", "alternate-firmware", "on", "0x14"}, "fault alternate-firmware: use 'on'"},
        {{"fault", "alternate-firmware", "on", "0x14", "0x100"}, "answers must be bytes"},
        {{"fault", "clear", "all"}, "fault clear: unexpected argument 'all'"},
    };
    for (const Row& row : rows)
    {
        std::string joined;
        for (const auto& arg : row.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        // A private endpoint, so that arguments let through by mistake reach nobody's service.
        std::vector<std::string> args = row.args;
        // Rows that begin with --endpoint keep their own endpoint so its errors can be tested;
        // every other row gets the temporary socket put in front.
        if (args.empty() || args[0] != "--endpoint")
            args.insert(args.begin(), {"--endpoint", temp.Endpoint().SocketPath()});
        const Outcome outcome = RunCli(args);
        EXPECT_EQ(outcome.code, SimCommandLine::kExitUsage);
        EXPECT_NE(outcome.err.find(row.message), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("usage: vuxa-dac-sim"), std::string::npos);
        // A usage error writes only to err: the message, followed by the usage text.
        EXPECT_TRUE(outcome.out.empty());
    }
}

TEST(SimCommandLineTest, WithoutAServiceEveryCommandSaysSoAndFails)
{
    TempEndpoint temp;
    const std::string socket = temp.Endpoint().SocketPath();
    // Each command, whether it only reads or would change a DAC, has to report the missing service
    // in the same way.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"status"}, {"stop"}, {"plug"}, {"transcript", "off"}})
    {
        std::vector<std::string> args = {"--endpoint", socket};
        args.insert(args.end(), command.begin(), command.end());
        const Outcome outcome = RunCli(args);
        EXPECT_EQ(outcome.code, SimCommandLine::kExitFailed);
        EXPECT_NE(outcome.err.find("no service is running at " + socket), std::string::npos)
            << outcome.err;
    }
}

TEST(SimCommandLineTest, CommandsReachTheDacsOfTheService)
{
    TempEndpoint temp;
    InProcessService service(temp.Endpoint());
    const std::string socket = temp.Endpoint().SocketPath();
    // args is taken by value so that the endpoint can be put in front without touching the
    // caller's list.
    auto run = [&](std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--endpoint", socket});
        return RunCli(args);
    };

    // Without a DAC, commands that need one say so.
    Outcome outcome = run({"state", "running"});
    EXPECT_EQ(outcome.code, SimCommandLine::kExitFailed);
    EXPECT_NE(outcome.err.find("no DAC is plugged in"), std::string::npos);

    // The first plug with no options gets the serial ZP33-000001, as the status check below shows.
    EXPECT_EQ(run({"plug"}).code, 0);
    EXPECT_EQ(
        run({"plug", "--serial", "B2", "--firmware", "0x13", "--driver-version", "2.0.1"}).code, 0);
    // With two DACs plugged in, a DAC command without --serial is refused rather than picking one.
    outcome = run({"rate", "96000"});
    EXPECT_EQ(outcome.code, SimCommandLine::kExitFailed);
    EXPECT_NE(outcome.err.find("2 DACs are plugged in; choose one with --serial"),
              std::string::npos);
    EXPECT_EQ(run({"state", "running", "--serial", "B2"}).code, 0);
    EXPECT_EQ(run({"rate", "96000", "--serial", "B2"}).code, 0);
    EXPECT_EQ(run({"signal", "dsd", "--serial", "B2"}).code, 0);
    // A number not in the named list is accepted as a state; status shows it as a bare 7, unlike
    // "running (3)".
    EXPECT_EQ(run({"state", "7", "--serial", "ZP33-000001"}).code, 0);
    outcome = run({"plug", "--serial", "B2"});
    EXPECT_EQ(outcome.code, SimCommandLine::kExitFailed);
    EXPECT_NE(outcome.err.find("plugged in already"), std::string::npos);

    outcome = run({"status"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("ZP33-000001  plugged in"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("firmware  1.0.4 (0x14), answers 0x14"), std::string::npos);
    EXPECT_NE(outcome.out.find("state     7"), std::string::npos);
    EXPECT_NE(outcome.out.find("B2  plugged in"), std::string::npos);
    EXPECT_NE(outcome.out.find("state     running (3)"), std::string::npos);
    EXPECT_NE(outcome.out.find("rate      96000 Hz, DSD"), std::string::npos);
    EXPECT_NE(outcome.out.find("firmware  1.0.3 (0x13)"), std::string::npos);
    EXPECT_NE(outcome.out.find("driver    2.0.1"), std::string::npos);

    // Unplug and plug again: the same DAC comes back; a new one gets the next serial.
    EXPECT_EQ(run({"unplug", "--serial", "B2"}).code, 0);
    EXPECT_EQ(run({"unplug"}).code, 0);
    // With both DACs unplugged, a third unplug has nothing to act on and fails.
    EXPECT_EQ(run({"unplug"}).code, SimCommandLine::kExitFailed);
    EXPECT_EQ(run({"plug", "--serial", "B2"}).code, 0);
    // Plugging back an existing serial with a different --firmware is refused, because a known DAC
    // keeps its firmware.
    outcome = run({"plug", "--serial", "ZP33-000001", "--firmware", "0x15"});
    EXPECT_EQ(outcome.code, SimCommandLine::kExitFailed);
    EXPECT_NE(outcome.err.find("keeps its firmware"), std::string::npos);
    std::size_t plugged = 0;
    for (sim::DacId id : service.kernel->GetDacs())
        plugged += service.kernel->GetStatus(id)->plugged ? 1 : 0;
    EXPECT_EQ(plugged, 1u);
    // The kernel still knows both DACs, even though only one of them is plugged in.
    EXPECT_EQ(service.kernel->GetDacs().size(), 2u);

    // Faults reach the kernel: the firmware answers alternate.
    EXPECT_EQ(run({"fault", "alternate-firmware", "on", "0x14", "0x15", "--serial", "B2"}).code, 0);
    auto backend = std::make_shared<ipc::ServiceBackend>(TestBackendOptions(temp.Endpoint()));
    platform::ScopedDefaultBackend installed(backend);
    {
        DacWatcher watcher;
        ASSERT_TRUE(watcher.WaitForPublished(1));
        ASSERT_EQ(watcher.Open(watcher.Published()[0]), platform::kStatusSuccess);
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        EXPECT_EQ(watcher.Custom(402, 98, &first), platform::kStatusSuccess);
        EXPECT_EQ(watcher.Custom(402, 98, &second), platform::kStatusSuccess);
        EXPECT_EQ(first, 0x14);
        EXPECT_EQ(second, 0x15);
        // Failing selector 6 with a count of 2 makes exactly the next two GetStatusInfo calls fail
        // with kStatusNoDevice; the third call succeeds again.
        EXPECT_EQ(run({"fault", "fail", "6", "2", "--status", "0xe00002c0"}).code, 0);
        std::uint32_t state = 0;
        std::uint32_t rate = 0;
        EXPECT_EQ(watcher.GetStatusInfo(state, rate), platform::kStatusNoDevice);
        EXPECT_EQ(watcher.GetStatusInfo(state, rate), platform::kStatusNoDevice);
        EXPECT_EQ(watcher.GetStatusInfo(state, rate), platform::kStatusSuccess);
        // Clearing the faults also ends the alternating answers, so two reads in a row agree.
        EXPECT_EQ(run({"fault", "clear"}).code, 0);
        EXPECT_EQ(watcher.Custom(402, 98, &first), platform::kStatusSuccess);
        EXPECT_EQ(watcher.Custom(402, 98, &second), platform::kStatusSuccess);
        EXPECT_EQ(first, second);
    }
    backend->Stop();

    // stop returns once the service has ended (here the test ends it, as the program does).
    Outcome stopped;
    // stop blocks until the service has ended, so it runs on its own thread while the test ends
    // the service.
    std::thread stopper([&] { stopped = run({"stop"}); });
    service.service->WaitUntilStopRequested();
    // Stop is called only after the stop request has arrived, so the request is the thing stop
    // waits on.
    service.service->Stop();
    stopper.join();
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "stopping\n");
}

TEST(SimCommandLineTest, HelpAndVersionAnswerWithoutAService)
{
    for (const char* help : {"help", "--help", "-h"})
    {
        SCOPED_TRACE(help);
        const Outcome outcome = RunCli({help});
        EXPECT_EQ(outcome.code, SimCommandLine::kExitOk);
        // Every help spelling prints exactly the Usage text to out, with nothing on err.
        EXPECT_EQ(outcome.out, SimCommandLine::Usage());
        EXPECT_TRUE(outcome.err.empty());
    }
    const Outcome version = RunCli({"--version"});
    EXPECT_EQ(version.code, SimCommandLine::kExitOk);
    // The version line is the program name followed by the application version string.
    EXPECT_EQ(version.out, std::string("vuxa-dac-sim ") + JUCE_APPLICATION_VERSION_STRING + "\n");
    EXPECT_TRUE(version.err.empty());
    EXPECT_NE(SimCommandLine::Usage().find("--version"), std::string::npos);
}
