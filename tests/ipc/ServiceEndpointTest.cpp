// The user's fixed endpoint and the folder it lives in, with runtime folders of the test's
// own; nothing of the user's is read or made.

#include "ipc/ServiceEndpoint.h"
#include "helpers/ScopedRuntimeDir.h"
#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using ipc::ServiceEndpoint;

// Another user who may write into the runtime folder may move the service's folder away
// and put one of theirs in its place: such a folder is passed over for the fallback in /tmp
// (a sticky folder, where nobody moves what is not theirs), as one that is not a folder is.
TEST(ServiceEndpoint, ARuntimeFolderOthersMayWriteIntoIsPassedOver)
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
        EXPECT_EQ(ServiceEndpoint::ForCurrentUser().SocketPath(),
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
        EXPECT_EQ(ServiceEndpoint::ForCurrentUser().SocketPath(), fallback);
    }
}
