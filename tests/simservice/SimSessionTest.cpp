// The service's sessions over socket pairs (SimService::ServeConnected): no endpoint, nothing
// of the user's.

#include "simservice/SimSession.h"
#include "ipc/UnixSocket.h"
#include "ipc/WireChannel.h"
#include "ipc/WireProtocol.h"
#include "protocol/DacProtocol.h"
#include "sim/SimKernel.h"
#include "simservice/SimService.h"
#include "simservice/SimSessionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace platform;
using ipc::UnixSocket;
using ipc::WireChannel;
using ipc::WireProtocol;
using ipc::WireReader;
using ipc::WireWriter;

namespace
{
constexpr int kSessionWelcomeWaitMs = 10000; // a bound for a hang only

sim::SimService::Options SessionTestOptions()
{
    sim::SimService::Options options;
    // Never the user's endpoint: this service is only served socket pairs.
    options.endpoint = ipc::ServiceEndpoint("/nonexistent/vuxa-session-test/service.sock");
    return options;
}

// One client process of the service: its session socket served on a thread of its own, each
// request on a call channel of its own served on the calling thread.
class PairedSession
{
public:
    explicit PairedSession(sim::SimService& service) : m_service(service)
    {
        auto pair = UnixSocket::Pair();
        if (!pair)
            return;
        auto& [mine, theirs] = *pair;
        m_notices = WireChannel(std::move(mine));
        m_server = std::thread([this, socket = std::move(theirs)]() mutable
                               { m_service.ServeConnected(std::move(socket)); });
        WireWriter hello = WireProtocol::Begin(WireProtocol::OpOpenSession, 1);
        WireProtocol::Write(hello, WireProtocol::OpOpenSession, WireProtocol::Hello{});
        if (!m_notices.Write(hello.Data()))
            return;
        const auto reply = m_notices.ReadWithin(kSessionWelcomeWaitMs);
        if (!reply)
            return;
        WireReader in(*reply);
        WireProtocol::Header header;
        m_open = WireProtocol::ReadHeader(in, header) && WireProtocol::Read(in, m_welcome) &&
                 m_welcome.status == kStatusSuccess;
    }
    ~PairedSession() { End(); }

    bool IsOpen() const { return m_open; }

    // The client process ends: its socket closes and the service ends the session.
    void End()
    {
        if (!m_server.joinable())
            return;
        m_notices.Socket().Shutdown();
        m_server.join();
        m_open = false;
    }

    template <class Request, class Reply>
    bool Call(std::uint16_t op, const Request& request, Reply& reply)
    {
        auto pair = UnixSocket::Pair();
        if (!pair)
            return false;
        auto& [mine, theirs] = *pair;
        WireChannel channel(std::move(mine));
        WireWriter hello = WireProtocol::Begin(WireProtocol::OpAttachCalls, 1);
        WireProtocol::Write(hello, WireProtocol::OpAttachCalls,
                            WireProtocol::Hello{WireProtocol::kMagic, WireProtocol::kVersion,
                                                m_welcome.session, m_welcome.token});
        WireWriter out = WireProtocol::Begin(op, ++m_sequence);
        WireProtocol::Write(out, request);
        if (!channel.Write(hello.Data()) || !channel.Write(out.Data()))
            return false;
        ::shutdown(channel.Socket().Fd(), SHUT_WR);
        m_service.ServeConnected(std::move(theirs));
        const auto welcome = channel.Read(0);
        const auto answer = channel.Read(0);
        if (!welcome || !answer)
            return false;
        WireReader in(*answer);
        WireProtocol::Header header;
        return WireProtocol::ReadHeader(in, header) && WireProtocol::Read(in, reply);
    }

    // The DAC's USB device entry, reached from its service the way discovery walks up.
    std::optional<BackendId> UsbDevice()
    {
        MatchServicesReply matched;
        if (!Call(WireProtocol::OpMatchServices,
                  MatchServicesRequest{sim::SimKernel::kServiceClass}, matched) ||
            matched.services.size() != 1)
            return std::nullopt;
        BackendId entry = matched.services[0];
        for (;;)
        {
            PropertyReply serial;
            if (!Call(WireProtocol::OpGetProperty,
                      PropertyRequest{entry, protocol::kPropertySerialNumber}, serial))
                return std::nullopt;
            if (serial.value)
                return entry;
            ParentReply parent;
            if (!Call(WireProtocol::OpGetParentEntry, ParentRequest{entry, "IOService"}, parent) ||
                parent.status != kStatusSuccess)
                return std::nullopt;
            entry = parent.parent;
        }
    }

    std::optional<PropertyValue> Serial(BackendId entry)
    {
        PropertyReply reply;
        if (!Call(WireProtocol::OpGetProperty,
                  PropertyRequest{entry, protocol::kPropertySerialNumber}, reply))
            return std::nullopt;
        return reply.value;
    }

    Status Release(BackendId entry)
    {
        StatusReply reply{kStatusIpcError};
        Call(WireProtocol::OpReleaseEntry, ReleaseEntryRequest{entry}, reply);
        return reply.status;
    }

private:
    sim::SimService& m_service;
    WireChannel m_notices;
    std::thread m_server;
    WireProtocol::Welcome m_welcome;
    std::uint32_t m_sequence = 1;
    bool m_open = false;
};
} // namespace

// The window and the command-line tool are two sessions on one DAC: whichever lets go of an
// unplugged DAC's entry first must not take it from the other.
TEST(SimSession, AnEntryTwoSessionsHoldOutlivesOneOfThemAcrossAnUnplug)
{
    enum class LetGo
    {
        Release,
        SessionEnd
    };
    for (const LetGo how : {LetGo::Release, LetGo::SessionEnd})
    {
        SCOPED_TRACE(how == LetGo::Release ? "released" : "session ended");
        auto kernel = std::make_shared<sim::SimKernel>();
        sim::SimService service(kernel, SessionTestOptions());
        sim::DacConfig config;
        config.serial = "ZP33-004711";
        const sim::DacId dac = kernel->PlugNew(config);

        PairedSession window(service);
        PairedSession tool(service);
        ASSERT_TRUE(window.IsOpen() && tool.IsOpen());
        const std::optional<BackendId> device = window.UsbDevice();
        ASSERT_TRUE(device.has_value());
        ASSERT_EQ(tool.UsbDevice(), device);

        ASSERT_TRUE(kernel->Unplug(dac));
        if (how == LetGo::Release)
            EXPECT_EQ(tool.Release(*device), kStatusSuccess);
        else
            tool.End();
        const std::optional<PropertyValue> serial = window.Serial(*device);
        ASSERT_TRUE(serial.has_value()) << "the entry went with the other session's hold";
        EXPECT_EQ(serial->GetText(), config.serial);

        // The last holder gives the kernel's reference back.
        EXPECT_EQ(window.Release(*device), kStatusSuccess);
        EXPECT_FALSE(kernel->GetProperty({*device, protocol::kPropertySerialNumber}).value);
        window.End();
        tool.End();
        EXPECT_EQ(service.HeldEntryCount(), 0u);
    }
}

// A session's end against a plug: the plug's notice for one of its registrations comes after
// the routes of the session are gone (here in that order on one thread). Nothing can claim
// it then, so nothing is held for it.
TEST(SimSession, APlugRacingASessionsEndParksNoNotice)
{
    auto kernel = std::make_shared<sim::SimKernel>();
    auto table = std::make_shared<sim::SimSessionTable>();
    kernel->AttachNoticeSink(table);
    const std::shared_ptr<sim::SimSession> session = table->Open(*kernel, 8);
    const RegisterMatchingReply registered =
        kernel->RegisterMatching({sim::SimKernel::kServiceClass, MatchingNotice::Publish});
    ASSERT_EQ(registered.status, kStatusSuccess);
    EXPECT_TRUE(table->RouteRegistration(session->Id(), registered.registration).empty());

    table->Close(session->Id(), {registered.registration}, {});
    kernel->PlugNew(); // its publish notice for the registration comes now
    kernel->UnregisterMatching({registered.registration});

    EXPECT_EQ(table->PendingNoticeCount(), 0u);
    table->Detach();
}

// While a RegisterMatching is under way its notices may come before its route: they are held
// (a bounded number) and go once no registration is under way any more.
TEST(SimSession, NoticesHeldWhileARegistrationIsUnderWayAreBoundedAndGoWithIt)
{
    auto kernel = std::make_shared<sim::SimKernel>();
    auto table = std::make_shared<sim::SimSessionTable>();
    kernel->AttachNoticeSink(table);
    const sim::DacId dac = kernel->PlugNew();
    table->BeginRegistration();
    for (int i = 0; i < 50; ++i)
        kernel->RegisterMatching({sim::SimKernel::kServiceClass, MatchingNotice::Publish});
    for (int i = 0; i < 20; ++i)
    {
        kernel->Unplug(dac);
        kernel->Plug(dac);
    }
    EXPECT_GT(table->PendingNoticeCount(), 0u);
    EXPECT_LE(table->PendingNoticeCount(), 256u);
    table->EndRegistration();
    EXPECT_EQ(table->PendingNoticeCount(), 0u);
    table->Detach();
}

// A service that a user unit keeps running for months sees a DAC plugged and unplugged many
// times: whatever its clients did with an unplugged DAC's entries, once they have let go,
// the registry keeps only the entries of the DACs plugged in.
TEST(SimSession, PlugCyclesLeaveOnlyThePluggedDacsEntriesWhateverTheClientsDid)
{
    enum class Client
    {
        None,
        ReadsWhilePlugged,    // walks up to the USB device, reads it, lets go of all
        HoldsOverTheUnplug,   // lets go of the service only after the unplug
        EndsHoldingEverything // its process ends with every entry still held
    };
    struct Case
    {
        const char* name;
        Client client;
    };
    const Case cases[] = {
        {"no client", Client::None},
        {"a client reads the DAC while it is plugged in", Client::ReadsWhilePlugged},
        {"a client holds the service over the unplug", Client::HoldsOverTheUnplug},
        {"a client ends holding every entry", Client::EndsHoldingEverything},
    };
    constexpr int kCycles = 50;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto kernel = std::make_shared<sim::SimKernel>();
        sim::SimService service(kernel, SessionTestOptions());
        kernel->PlugNew();
        const std::size_t firstDacEntries = kernel->GetRegistrySize();
        sim::DacConfig config;
        config.serial = "ZP33-SECOND";
        const sim::DacId second = kernel->AddDac(config);

        for (int cycle = 0; cycle < kCycles; ++cycle)
        {
            ASSERT_TRUE(kernel->Plug(second));
            std::optional<PairedSession> session;
            std::vector<BackendId> held;
            if (c.client != Client::None)
            {
                session.emplace(service);
                ASSERT_TRUE(session->IsOpen());
                MatchServicesReply matched;
                ASSERT_TRUE(session->Call(WireProtocol::OpMatchServices,
                                          MatchServicesRequest{sim::SimKernel::kServiceClass},
                                          matched));
                ASSERT_EQ(matched.services.size(), 2u);
                held = matched.services;
                // Up from the newest service (the second DAC's) to its USB device.
                BackendId entry = std::max(matched.services[0], matched.services[1]);
                for (;;)
                {
                    ParentReply parent;
                    ASSERT_TRUE(session->Call(WireProtocol::OpGetParentEntry,
                                              ParentRequest{entry, "IOService"}, parent));
                    if (parent.status != kStatusSuccess)
                        break;
                    entry = parent.parent;
                    held.push_back(entry);
                }
                ASSERT_EQ(session->Serial(entry)->GetText(), config.serial);
            }
            const std::size_t lateReleases = c.client == Client::HoldsOverTheUnplug ? 2 : 0;
            if (c.client == Client::ReadsWhilePlugged || c.client == Client::HoldsOverTheUnplug)
            {
                for (std::size_t i = lateReleases; i < held.size(); ++i)
                    EXPECT_EQ(session->Release(held[i]), kStatusSuccess);
            }
            ASSERT_TRUE(kernel->Unplug(second));
            for (std::size_t i = 0; i < lateReleases; ++i)
                EXPECT_EQ(session->Release(held[i]), kStatusSuccess);
            if (session)
                session->End();
        }
        EXPECT_EQ(service.HeldEntryCount(), 0u);
        EXPECT_EQ(kernel->GetRegistrySize(), firstDacEntries);
    }
}
