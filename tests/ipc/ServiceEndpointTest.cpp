#include "helpers/ScopedRuntimeDir.h"
#include "helpers/ServiceFixture.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace ipc;

namespace
{
class ServiceEndpointTest : public ::testing::Test
{
protected:
    TempEndpoint m_temp;
};
} // namespace

TEST_F(ServiceEndpointTest, TheEndpointIsPrivateToTheUser)
{
    const std::string uid = std::to_string(::geteuid());

    // The runtime folder when it is the user's; /tmp otherwise.
    const ServiceEndpoint fixed = [&]
    {
        const ScopedRuntimeDir runtime(m_temp.Root());
        const ServiceEndpoint inRuntime = ServiceEndpoint::ForCurrentUser();
        ScopedRuntimeDir::Set(m_temp.Root() + "/missing");
        EXPECT_EQ(ServiceEndpoint::ForCurrentUser().SocketPath(),
                  "/tmp/vuxa-dac-sim-" + uid + "/vuxa-dac-sim.sock");
        ScopedRuntimeDir::Set(std::nullopt);
        EXPECT_EQ(ServiceEndpoint::ForCurrentUser().SocketPath(),
                  "/tmp/vuxa-dac-sim-" + uid + "/vuxa-dac-sim.sock");
        return inRuntime;
    }();
    EXPECT_EQ(fixed.SocketPath(), m_temp.Root() + "/vuxa-dac-sim/vuxa-dac-sim.sock");

    // A folder the service makes is private; one that was there already is used only when
    // it is private, and is never changed.
    {
        InProcessService service(fixed);
        struct stat folder
        {
        };
        struct stat socket
        {
        };
        ASSERT_EQ(::stat(fixed.Folder().c_str(), &folder), 0);
        ASSERT_EQ(::stat(fixed.SocketPath().c_str(), &socket), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(socket.st_mode & 07777, 0600u);
        EXPECT_TRUE(S_ISSOCK(socket.st_mode));

        // Clients trust no service behind a folder others may enter.
        ::chmod(fixed.Folder().c_str(), 0755);
        auto backend = std::make_shared<ServiceBackend>(TestBackendOptions(fixed));
        EXPECT_FALSE(backend->IsConnected());
        backend->Stop();
        ::chmod(fixed.Folder().c_str(), 0700);

        // One service per endpoint.
        sim::SimService second(std::make_shared<sim::SimKernel>(), {fixed, nullptr, 64});
        const platform::Expected<void> started = second.Start();
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().text.find("running already"), std::string::npos)
            << started.error().text;
    }
    struct stat gone
    {
    };
    EXPECT_NE(::stat(fixed.SocketPath().c_str(), &gone), 0) << "socket removed at stop";

    for (const mode_t mode : {0755u, 01777u, 0750u, 0701u})
    {
        SCOPED_TRACE(mode);
        const ServiceEndpoint shared(m_temp.Root() + "/shared/x.sock");
        ASSERT_EQ(::mkdir(shared.Folder().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(shared.Folder().c_str(), mode), 0);
        sim::SimService service(std::make_shared<sim::SimKernel>(), {shared, nullptr, 64});
        const platform::Expected<void> started = service.Start();
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().text.find("is open to other users"), std::string::npos)
            << started.error().text;
        struct stat folder
        {
        };
        ASSERT_EQ(::stat(shared.Folder().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, mode);
        struct stat socket
        {
        };
        EXPECT_NE(::stat(shared.SocketPath().c_str(), &socket), 0);
        ::rmdir(shared.Folder().c_str());
    }

    // A folder of another user is never used (needs the rights to give one away).
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::mkdir(fixed.Folder().c_str(), 0700), 0); // the service removed its own
        ASSERT_EQ(::chown(fixed.Folder().c_str(), 65534, 65534), 0);
        const platform::Expected<void> prepared = fixed.PrepareFolder();
        ASSERT_FALSE(prepared);
        EXPECT_NE(prepared.error().text.find("another user"), std::string::npos)
            << prepared.error().text;
        EXPECT_FALSE(fixed.CheckFolder());
    }
}

// Another user who may write into the runtime folder may move the service's folder away
// and put one of theirs in its place: such a folder is passed over for the fallback in /tmp
// (a sticky folder, where nobody moves what is not theirs), as one that is not a folder is.
TEST_F(ServiceEndpointTest, ARuntimeFolderOthersMayWriteIntoIsPassedOver)
{
    struct Case
    {
        mode_t mode;
        bool used;
    };
    const Case cases[] = {
        {0700, true},  {0755, true},  {0711, true},
        {0750, true},  {01777, true}, {01770, true}, // sticky: others write only their own names
        {0777, false}, {0770, false}, {0730, false},
        {0702, false}, {0722, false}, {0775, false},
    };
    const std::string fallback =
        "/tmp/vuxa-dac-sim-" + std::to_string(::geteuid()) + "/vuxa-dac-sim.sock";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        TempFolder runtime("vuxa-endpoint-test");
        ASSERT_EQ(::chmod(runtime.Path().c_str(), c.mode), 0);
        const ScopedRuntimeDir variable(runtime.Path());
        EXPECT_EQ(ipc::ServiceEndpoint::ForCurrentUser().SocketPath(),
                  c.used ? runtime.Path() + "/vuxa-dac-sim/vuxa-dac-sim.sock" : fallback);
        ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
    }

    // Not a folder, or not given: the fallback likewise.
    TempFolder runtime("vuxa-endpoint-test");
    const std::string file = runtime.Path() + "/file";
    ASSERT_TRUE(juce::File(file).create().wasOk());
    for (const std::string& value : {file, std::string("relative"), std::string()})
    {
        SCOPED_TRACE(value);
        const ScopedRuntimeDir variable(value);
        EXPECT_EQ(ipc::ServiceEndpoint::ForCurrentUser().SocketPath(), fallback);
    }
}
