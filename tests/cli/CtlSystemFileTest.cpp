// vuxa-zp33ctl update and the system file it is given, out of process: the real program
// against a simulator service in this process, whose DACs and calls the test controls.
#include "CtlFixture.h"
#include "CtlProcess.h"
#include "ProductInfo.h"
#include "ShippedFile.h"
#include "helpers/PrivateRuntime.h"
#include "helpers/RivalUpdater.h"
#include "helpers/ServiceFixture.h"
#include "helpers/TempFolder.h"
#include "protocol/DacProtocol.h"
#include "update/UpdateHistory.h"
#include "update/UpdateJournal.h"
#include "update/VsbFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace
{

class CtlSystemFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.IsValid());
        ASSERT_TRUE(m_folder.IsValid());
        m_service = std::make_unique<InProcessService>(ipc::ServiceEndpoint::ForCurrentUser());
        // The kernel's clock stands still: a grant another connection takes never lapses.
        m_service->kernel->SetClock([] { return std::uint64_t{0}; });
    }

    // The newest run the journal tells of.
    static std::optional<UpdateHistory::Run> NewestRun()
    {
        const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
        if (history.Runs().empty())
            return std::nullopt;
        return history.Runs().front();
    }

    PrivateRuntime m_runtime;
    TempFolder m_folder{"vuxa-file-test"};
    std::unique_ptr<InProcessService> m_service;
};

// A copy of the build's vuxa-zp33ctl and its resources in a folder of the test's own, whose
// shipped system file the test alters; the simulator service runs as its own program.
class CtlShippedFileTest : public CtlFixture
{
protected:
    void SetUp() override
    {
        CtlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_copy.IsValid());
        const juce::File bin = juce::File(CtlProcess::ProgramPath()).getParentDirectory();
        const juce::File program = m_copy.getFile().getChildFile("vuxa-zp33ctl");
        ASSERT_TRUE(bin.getChildFile("vuxa-zp33ctl").copyFileTo(program));
        ASSERT_TRUE(program.setExecutePermission(true));
        ASSERT_TRUE(bin.getChildFile("Resources")
                        .copyDirectoryTo(m_copy.getFile().getChildFile("Resources")));
        m_program = program.getFullPathName().toStdString();
        m_shipped =
            m_copy.getFile().getChildFile("Resources").getChildFile(ProductInfo::kSystemFileName);
        ASSERT_TRUE(m_shipped.loadFileAsData(m_intact));
        Sim({"plug"});
    }

    CtlProcess::Result RunCopy(const std::vector<std::string>& args)
    {
        CtlProcess process(args, {}, {}, m_program);
        return process.Wait();
    }

    TempFolder m_copy{"vuxa-programs"};
    std::string m_program;
    juce::File m_shipped;
    juce::MemoryBlock m_intact;
};

nlohmann::json ShippedFileResultLine(const std::string& out)
{
    const std::vector<std::string> lines = CtlFixture::Lines(out);
    if (lines.empty() || !nlohmann::json::accept(lines.back()))
        return {};
    return nlohmann::json::parse(lines.back());
}
} // namespace

// A FIFO for a system file: nothing opens it for writing, so an open that waits for a writer
// never returns. Each refusal that goes into the journal ends at once all the same, and its
// record names no SHA-256.
TEST_F(CtlSystemFileTest, AFifoFileEndsEveryJournaledRefusalAtOnce)
{
    const std::string fifo = m_folder.Path() + "/system.vsb";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

    struct Case
    {
        const char* name;
        std::uint8_t firmware;
        bool rival;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"the DAC awaits its re-plug", protocol::kFirmwareRebooting, false,
         "VUXA USBDAC has new firmware that runs once it is plugged in again.", "awaiting-replug"},
        {"another program updates the DAC", 0x14, true, "Another program is updating VUXA USBDAC.",
         "another-updater"},
    };
    sim::DacId previous = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (previous != 0)
            m_service->kernel->Unplug(previous);
        sim::DacConfig config;
        config.firmwareVersion = test.firmware;
        previous = m_service->kernel->PlugNew(config);
        if (test.rival)
        {
            ASSERT_EQ(RivalTakesTheDac(*m_service->kernel), platform::kStatusSuccess);
        }

        CtlProcess updater({"update", "--yes", "--json", "--file", fifo});
        ASSERT_TRUE(updater.Started());
        // A hang is a failure: the guard kills the program long before the test's own limit.
        const CtlProcess::Result result = updater.Wait(30000);
        EXPECT_EQ(result.exitCode, 4) << result.err;
        EXPECT_NE(result.err.find(test.text), std::string::npos) << result.err;
        EXPECT_NE(result.out.find(std::string("\"reason\":\"") + test.reason + "\""),
                  std::string::npos)
            << result.out;

        const std::optional<UpdateHistory::Run> run = NewestRun();
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->outcome, UpdateHistory::Outcome::Refused);
        EXPECT_EQ(run->First().systemFilePath, fifo);
        EXPECT_FALSE(run->First().systemFileSha256.has_value());
    }
}

// The shipped file damaged on disk is refused before anything reaches the DAC; a missing,
// short or foreign one still gets the engine's own text; an intact one, and a file of the
// user's own (shown with its SHA-256), go on. info lists what stands in the way by the same
// reasons.
TEST_F(CtlShippedFileTest, ADamagedShippedFileIsRefusedBeforeAnyUpdateMessage)
{
    const auto bytes = [this](const std::function<void(juce::MemoryBlock&)>& edit)
    {
        juce::MemoryBlock copy(m_intact);
        edit(copy);
        return copy;
    };
    const juce::MemoryBlock flipped =
        bytes([](juce::MemoryBlock& b)
              { static_cast<unsigned char*>(b.getData())[VsbFormat::HeaderSize + 4096] ^= 0x20; });
    const juce::MemoryBlock shortened = bytes([](juce::MemoryBlock& b) { b.setSize(300); });
    const juce::MemoryBlock foreign =
        bytes([](juce::MemoryBlock& b) { static_cast<char*>(b.getData())[0] = 'X'; });
    const std::string shippedPath = m_shipped.getFullPathName().toStdString();
    const std::string own =
        m_copy.getFile().getChildFile("own.vsb").getFullPathName().toStdString();
    ASSERT_TRUE(juce::File(own).replaceWithData(m_intact.getData(), m_intact.getSize()));
    const std::string intactSha256 = ShippedFile::kSha256;

    struct Case
    {
        const char* name;
        std::optional<juce::MemoryBlock> shipped; // none: no file there
        std::vector<std::string> args;
        int exitCode;
        const char* reason; // null: none
        std::string errStart;
        bool journaled;
        nlohmann::json blockers; // info's, of the shipped file
    };
    using Json = nlohmann::json;
    const Case cases[] = {
        {"a payload byte flipped",
         flipped,
         {"update", "--yes", "--json"},
         5,
         "damaged-file",
         "The system file is damaged: it is not the file this updater was shipped with.",
         true,
         Json::array({"damaged-file"})},
        {"the same, named with --file",
         flipped,
         {"update", "--dry-run", "--json", "--file", shippedPath},
         5,
         "damaged-file",
         "The system file is damaged",
         false,
         Json::array({"damaged-file"})},
        {"missing",
         std::nullopt,
         {"update", "--yes", "--json"},
         5,
         "file",
         "System file does Not Exist!\n",
         false,
         Json::array({"file"})},
        {"short",
         shortened,
         {"update", "--yes", "--json"},
         5,
         "file",
         "Data size doesn't match.\n",
         false,
         Json::array({"file"})},
        {"foreign",
         foreign,
         {"update", "--yes", "--json"},
         5,
         "file",
         "Invalid VSB file.\n",
         false,
         Json::array({"file"})},
        {"intact",
         m_intact,
         {"update", "--dry-run", "--json"},
         0,
         nullptr,
         "",
         false,
         Json::array()},
        {"a file of the user's own",
         m_intact,
         {"update", "--dry-run", "--file", own},
         0,
         nullptr,
         "",
         false,
         Json::array()},
    };
    int number = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        m_shipped.deleteFile();
        if (test.shipped)
        {
            ASSERT_TRUE(
                m_shipped.replaceWithData(test.shipped->getData(), test.shipped->getSize()));
        }
        const std::size_t runsBefore =
            UpdateHistory::Read(UpdateJournal::ForCurrentUser()).Runs().size();
        const std::string transcript = m_runtime.getFile().getFullPathName().toStdString() +
                                       "/file" + std::to_string(++number) + ".jsonl";
        Sim({"transcript", transcript});
        const CtlProcess::Result result = RunCopy(test.args);
        Sim({"transcript", "off"});

        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        EXPECT_EQ(UpdateMessagesIn(transcript), 0);
        EXPECT_EQ(result.err.rfind(test.errStart, 0), 0u) << result.err;
        const bool json =
            std::find(test.args.begin(), test.args.end(), "--json") != test.args.end();
        if (json)
        {
            const nlohmann::json line = ShippedFileResultLine(result.out);
            EXPECT_EQ(line["exit_code"], test.exitCode) << result.out;
            if (test.reason != nullptr)
            {
                EXPECT_EQ(line["reason"], test.reason);
            }
            if (test.exitCode == 0)
            {
                EXPECT_EQ(line["file_sha256"], intactSha256);
            }
        }
        else
        {
            EXPECT_NE(result.out.find("SHA-256 of " + own + ": " + intactSha256 + "\n"),
                      std::string::npos)
                << result.out;
        }
        const UpdateHistory history = UpdateHistory::Read(UpdateJournal::ForCurrentUser());
        ASSERT_EQ(history.Runs().size(), runsBefore + (test.journaled ? 1 : 0));
        if (test.journaled)
        {
            EXPECT_EQ(history.Runs().front().outcome, UpdateHistory::Outcome::Refused);
            EXPECT_EQ(history.Runs().front().First().systemFilePath, shippedPath);
        }

        const CtlProcess::Result info = RunCopy({"info", "--json"});
        ASSERT_TRUE(Json::accept(info.out)) << info.out;
        const Json dacs = Json::parse(info.out)["dacs"];
        ASSERT_EQ(dacs.size(), 1u) << info.out;
        EXPECT_EQ(dacs[0]["update_blockers"], test.blockers);
    }
}
