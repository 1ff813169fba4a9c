#include "SystemFileFixture.h"

#include "update/SystemFileDigest.h"
#include "update/VsbFormat.h"

#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Edit = std::function<void(std::vector<unsigned char>&)>;

struct HeaderCase
{
    const char* name;
    Edit edit;
    const char* message;
};

void Resize(std::vector<unsigned char>& bytes, std::size_t size)
{
    bytes.resize(size, 0xEE);
}

const char* const Invalid = "Invalid VSB file.";
const char* const Version = "This VSB Version is not supported.";
const char* const NotForDac = "This VSB file is not for VUXA USBDAC.";
const char* const Size = "Data size doesn't match.";

const std::vector<HeaderCase>& HeaderCases()
{
    static const std::vector<HeaderCase> cases{
        {"empty file", [](auto& b) { b.clear(); }, Invalid},
        {"255 bytes", [](auto& b) { Resize(b, 255); }, Invalid},
        {"256-byte header only", [](auto& b) { Resize(b, 256); }, Size},
        {"magic in lower case", [](auto& b) { b[0] = 'v'; }, Invalid},
        {"magic with zero inside", [](auto& b) { b[11] = 0; }, Invalid},
        {"magic with last character wrong", [](auto& b) { b[15] = 'e'; }, Invalid},
        {"format version 1, product wrong too",
         [](auto& b)
         {
             b[40] = 1;
             b[45] = 0x07;
         },
         Version},
        {"format version 255", [](auto& b) { b[40] = 0xFF; }, Version},
        {"product byte 44", [](auto& b) { b[44] = 0x01; }, NotForDac},
        {"product byte 45", [](auto& b) { b[45] = 0x03; }, NotForDac},
        {"product byte 46", [](auto& b) { b[46] = 0x02; }, NotForDac},
        {"byte 47 not zero", [](auto& b) { b[47] = 0x01; }, NotForDac},
        {"data size big-endian",
         [](auto& b)
         {
             b[60] = 0x00;
             b[61] = 0x00;
             b[62] = 0x80;
             b[63] = 0x00;
         },
         Size},
        {"one byte short", [](auto& b) { Resize(b, 33023); }, Size},
        {"one byte long", [](auto& b) { Resize(b, 33025); }, Size},
        {"consistent but only 16,384 bytes",
         [](auto& b)
         {
             b[61] = 0x40;
             Resize(b, 16640);
         },
         Size},
        {"size field with high bytes set",
         [](auto& b)
         {
             b[62] = 0x01;
             b[63] = 0xFF;
         },
         Size},
    };
    return cases;
}
} // namespace

class SystemFileCheckTest : public SystemFileFixture
{
protected:
    // A header failure stores the plain message, sends nothing (no pause before the end
    // either), leaves progress at 0 and still ends the run normally.
    void ExpectHeaderFailure(const juce::File& file, const juce::String& message)
    {
        Run(file);
        EXPECT_EQ(m_engine->m_strErrorMessage, message);
        EXPECT_EQ(m_engine->m_failure.step, UpdateFailure::Step::SystemFile);
        EXPECT_EQ(m_engine->m_failure.cause, UpdateFailure::Cause::FileUnusable);
        EXPECT_EQ(m_engine->m_dProgress.load(), 0.0);
        EXPECT_EQ(m_sleeper->Pauses(), std::vector<int>{2000});
        EXPECT_EQ(m_listener.m_calls.load(), 1);
    }
};

TEST_F(SystemFileCheckTest, MissingFileOrFolderCannotBeOpened)
{
    ExpectHeaderFailure(m_folder.getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb"),
                        "Cannot open VSB file.");
    m_listener.m_calls = 0;
    m_sleeper->ClearPauses();
    ExpectHeaderFailure(m_folder, "Cannot open VSB file.");
}

TEST_F(SystemFileCheckTest, EachBrokenHeaderGivesItsMessage)
{
    for (const HeaderCase& c : HeaderCases())
    {
        SCOPED_TRACE(c.name);
        auto bytes = MakeSystemFileBytes();
        c.edit(bytes);
        m_listener.m_calls = 0;
        m_sleeper->ClearPauses();
        ExpectHeaderFailure(WriteFile("case.vsb", bytes), c.message);
    }
}

TEST_F(SystemFileCheckTest, UnreadableFileIsInvalid)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind the superuser";
    const juce::File file = WriteFile("locked.vsb", MakeSystemFileBytes());
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
    ExpectHeaderFailure(file, "Invalid VSB file.");
}

// Bytes the checks do not read may hold anything: such a file goes on to the DAC, which here
// is absent, so the run stops at the ready command with the composed text.
TEST_F(SystemFileCheckTest, UnreadHeaderBytesDoNotMatter)
{
    auto bytes = MakeSystemFileBytes();
    for (std::size_t i = 16; i < VsbFormat::HeaderSize; ++i)
    {
        const bool checked = i == 40 || (i >= 44 && i < 48) || (i >= 60 && i < 64);
        if (!checked)
            bytes[i] = static_cast<unsigned char>(0xA5 ^ i);
    }
    Run(WriteFile("filled.vsb", bytes));
    EXPECT_EQ(m_engine->m_strErrorMessage, " Update failed (Error on ready to update).\n");
    EXPECT_EQ(m_sleeper->Pauses(), std::vector<int>{2000});
    EXPECT_EQ(m_listener.m_calls.load(), 1);
}

// Only a regular file (or a link to one) is a system file. Anything else is refused at once:
// a FIFO would otherwise hold the open (and the update window) for ever, a device would be
// read as if it were a file.
TEST_F(SystemFileCheckTest, OnlyARegularFileIsASystemFile)
{
    const juce::File fifo = m_folder.getChildFile("fifo.vsb");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File deviceLink = m_folder.getChildFile("device.vsb");
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(deviceLink, true));
    const juce::File folderLink = m_folder.getChildFile("folder.vsb");
    ASSERT_TRUE(m_folder.createSymbolicLink(folderLink, true));
    const juce::File valid = WriteFile("valid.vsb", MakeSystemFileBytes());
    const juce::File validLink = m_folder.getChildFile("link.vsb");
    ASSERT_TRUE(valid.createSymbolicLink(validLink, true));

    const struct
    {
        const char* name;
        juce::File file;
        const char* message;
    } cases[] = {
        {"FIFO", fifo, "Cannot open VSB file."},
        {"link to a device", deviceLink, "Cannot open VSB file."},
        {"link to a folder", folderLink, "Cannot open VSB file."},
        // Passes every check and goes on to the DAC, which is absent here.
        {"link to a valid file", validLink, " Update failed (Error on ready to update).\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_listener.m_calls = 0;
        m_sleeper->ClearPauses();
        auto run = std::async(std::launch::async, [&] { Run(c.file); });
        if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            // Failure guard: a reader blocked on the FIFO gets its end of file.
            const int writer = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            run.wait();
            ADD_FAILURE() << "the run did not end";
        }
        EXPECT_EQ(m_engine->m_strErrorMessage, c.message);
        EXPECT_EQ(m_sleeper->Pauses(), std::vector<int>{2000});
        EXPECT_EQ(m_listener.m_calls.load(), 1);
    }
}

// The one digest of a system file (the journal's, and the shipped file's check) reads only a
// regular file no larger than its bound, and never waits for a FIFO or a device.
TEST_F(SystemFileCheckTest, TheDigestReadsOnlyARegularFileOfBoundedSize)
{
    const std::vector<unsigned char> bytes = MakeSystemFileBytes();
    const juce::File valid = WriteFile("valid.vsb", bytes);
    const juce::File validLink = m_folder.getChildFile("link.vsb");
    ASSERT_TRUE(valid.createSymbolicLink(validLink, true));
    const juce::File fifo = m_folder.getChildFile("fifo.vsb");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File deviceLink = m_folder.getChildFile("device.vsb");
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(deviceLink, true));
    const auto bound = static_cast<std::size_t>(SystemFileDigest::kMaxBytes);
    const juce::File atBound = WriteFile("bound.vsb", std::vector<unsigned char>(bound, 0x5A));
    const juce::File aboveBound =
        WriteFile("large.vsb", std::vector<unsigned char>(bound + 1, 0x5A));
    const std::string digest = juce::SHA256(bytes.data(), bytes.size()).toHexString().toStdString();
    const std::vector<unsigned char> boundBytes(bound, 0x5A);
    const std::string boundDigest =
        juce::SHA256(boundBytes.data(), boundBytes.size()).toHexString().toStdString();

    const struct
    {
        const char* name;
        juce::File file;
        std::optional<std::string> sha256;
    } cases[] = {
        {"system file", valid, digest},
        {"link to it", validLink, digest},
        {"file at the bound", atBound, boundDigest},
        {"file above the bound", aboveBound, std::nullopt},
        {"FIFO", fifo, std::nullopt},
        {"link to a device", deviceLink, std::nullopt},
        {"folder", m_folder, std::nullopt},
        {"missing file", m_folder.getChildFile("missing.vsb"), std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto digestOf =
            std::async(std::launch::async, [&] { return SystemFileDigest::Sha256(c.file); });
        if (digestOf.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            // Failure guard: a reader blocked on the FIFO gets its end of file.
            const int writer = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "the digest waited";
        }
        EXPECT_EQ(digestOf.get(), c.sha256);
    }
    EXPECT_EQ(digest.size(), 64u);
}
