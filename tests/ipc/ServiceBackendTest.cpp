/*
 * Checks that a ServiceBackend, installed as the default through ScopedDefaultBackend, tracks an
 * in-process simulated service at a temporary endpoint. The service may be absent at start,
 * appear, publish and unplug DACs, vanish and come back. A DacWatcher observes publication and
 * termination and makes the calls on an opened DAC. Its published and terminated counts only grow,
 * so each wait names a running total rather than a change. The second test covers a service that
 * is already running when the backend is built.
 */
#include "helpers/ServiceFixture.h"
#include "platform/ScopedDefaultBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;
using namespace ipc;

namespace
{
// Every match in these tests asks for the class the simulated kernel publishes its DACs under.
constexpr const char* kServiceClass = sim::SimKernel::kServiceClass;

class ServiceBackendTest : public ::testing::Test
{
protected:
    TempEndpoint m_temp;
    // Initialised from m_temp, which works only because m_temp is declared first and so is built
    // first.
    ServiceEndpoint m_endpoint = m_temp.Endpoint();
};
} // namespace

TEST_F(ServiceBackendTest, DacsFollowTheServiceAsItComesAndGoes)
{
    // Built before any service exists, so it starts disconnected and must notice the service later
    // without being told.
    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    ScopedDefaultBackend installed(backend);

    // No service: no driver, and discovery waits for one.
    EXPECT_FALSE(backend->IsConnected());
    ObjectHandle iterator = 0;
    ASSERT_EQ(GetMatchingServices(ServiceMatching(kServiceClass), &iterator), kStatusSuccess);
    // A result of 0 means the iterator is exhausted; with no service running it is 0 on the first
    // call.
    EXPECT_EQ(IteratorNext(iterator), 0u);
    ObjectRelease(iterator);
    DacWatcher watcher;
    EXPECT_TRUE(watcher.Published().empty());

    // Same endpoint as the backend, so the backend can only find the service by watching that
    // endpoint.
    auto service = std::make_unique<InProcessService>(m_endpoint);
    const sim::DacId dac = service->kernel->PlugNew();
    // The wait is for a total of 1 published DAC, and Published() lists handles in the order they
    // appeared.
    ASSERT_TRUE(watcher.WaitForPublished(1));
    ASSERT_EQ(watcher.Open(watcher.Published()[0]), kStatusSuccess);

    // Starts at 99 so that a call that left it untouched cannot pass for state 3 here or state 0
    // later.
    std::uint32_t state = 99;
    std::uint32_t rate = 0;
    service->kernel->SetStreamingStatus(dac, 3);
    ASSERT_EQ(watcher.GetStatusInfo(state, rate), kStatusSuccess);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(rate, 44100u);
    std::uint8_t firmware = 0;
    ASSERT_EQ(watcher.Custom(402, 98, &firmware), kStatusSuccess);
    EXPECT_EQ(firmware, 0x14);

    // Calls from several threads at once share the channel pool.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads of 200 calls each make 800 calls racing on one DAC; failures is atomic because
    // any thread may count one.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 200; ++i)
                {
                    std::uint32_t s = 0;
                    std::uint32_t r = 0;
                    if (watcher.GetStatusInfo(s, r) != kStatusSuccess || r != 44100u)
                        ++failures;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // Data-queue entries arrive in order, through the loop.
    service->kernel->PushQueueEntries(
        dac, {sim::SimKernel::QueueEntry(300), sim::SimKernel::MidiEntry({1, 2, 3})});
    // Queue entries are delivered only while the watcher's loop runs, so the test runs it until
    // both have come.
    ASSERT_TRUE(watcher.Loop().RunUntil([&] { return watcher.QueueEntries().size() == 2; }));
    EXPECT_EQ(watcher.QueueEntries()[0], sim::SimKernel::QueueEntry(300));
    EXPECT_EQ(watcher.QueueEntries()[1], sim::SimKernel::MidiEntry({1, 2, 3}));

    // Unplugging at the service terminates the DAC here.
    service->kernel->Unplug(dac);
    // A total of 1 terminated, and a call on the terminated handle must fail rather than reach the
    // replugged DAC.
    ASSERT_TRUE(watcher.WaitForTerminated(1));
    EXPECT_NE(watcher.GetStatusInfo(state, rate), kStatusSuccess);
    watcher.Close();
    // The same DAC, plugged again, is published as a second handle, so Published()[1] is the one
    // opened.
    service->kernel->Plug(dac);
    ASSERT_TRUE(watcher.WaitForPublished(2));
    ASSERT_EQ(watcher.Open(watcher.Published()[1]), kStatusSuccess);

    // The service goes away: its DAC is terminated and calls fail with a status.
    service.reset();
    ASSERT_TRUE(watcher.WaitForTerminated(2));
    EXPECT_NE(watcher.GetStatusInfo(state, rate), kStatusSuccess);
    EXPECT_NE(watcher.Custom(402, 98, &firmware), kStatusSuccess);
    watcher.Close();

    // It comes back with its DAC: published again, under a new handle, and usable.
    service = std::make_unique<InProcessService>(m_endpoint);
    service->kernel->PlugNew();
    ASSERT_TRUE(watcher.WaitForPublished(3));
    // At least 2, because a new session is needed after the restart and reconnects may add more.
    EXPECT_GE(backend->SessionCount(), 2u);
    ASSERT_EQ(watcher.Open(watcher.Published()[2]), kStatusSuccess);
    ASSERT_EQ(watcher.GetStatusInfo(state, rate), kStatusSuccess);
    // A fresh kernel whose DAC had no status set reports 0.
    EXPECT_EQ(state, 0u);
    watcher.Close();
    backend->Stop();
}

// With the service up first, the backend is connected as soon as it is built, so the first match
// sees the one DAC.
TEST_F(ServiceBackendTest, AServiceRunningAtStartIsFoundByTheFirstEnumeration)
{
    InProcessService service(m_endpoint);
    service.kernel->PlugNew();
    auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(m_endpoint));
    EXPECT_TRUE(backend->IsConnected());
    const MatchServicesReply reply = backend->MatchServices({kServiceClass});
    EXPECT_EQ(reply.status, kStatusSuccess);
    EXPECT_EQ(reply.services.size(), 1u);
    backend->Stop();
}
