/*
 * Exercises the resource loader over a temporary folder of files written by each test. It covers
 * raw loads that report a file's full size apart from how much of it fits, image and XML decoding,
 * names that would leave the folder, the growth of the scratch buffer, and the localized string
 * table. Failures show only as a size of -1, an empty path, a null image or null XML.
 */
#include "support/CZRBResource.h"
#include "helpers/TempFolder.h"
#include "support/ResourceFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Switches the effective user of a root process to "nobody" for its lifetime.
class AsUnprivilegedUser
{
public:
    // Only a root process switches. A process that is not root already lacks the privilege, so
    // ok() holds for it without a switch.
    AsUnprivilegedUser() : m_wasRoot(::geteuid() == 0)
    {
        if (m_wasRoot)
            m_switched = ::seteuid(65534) == 0;
    }
    // Going back to an effective uid of 0 works because seteuid leaves the saved set-user-ID at 0.
    ~AsUnprivilegedUser()
    {
        if (m_switched)
        {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    // Not copyable, so the uid is given back exactly once.
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

    // False only when the process was root and could not switch.
    bool ok() const { return !m_wasRoot || m_switched; }

private:
    bool m_wasRoot;
    bool m_switched = false;
};

class CZRBResourceTest : public ::testing::Test
{
protected:
    // An assertion in SetUp stops the test before its body writes into a folder that does not
    // exist.
    void SetUp() override { ASSERT_TRUE(folder.getFile().isDirectory()); }

    // create() comes first so that an empty block still leaves a zero-byte file, as the
    // "empty.png" row needs; data is written only when there is some.
    juce::File write(const juce::String& fileName, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getFile().getChildFile(fileName);
        EXPECT_TRUE(file.create().wasOk());
        if (bytes.getSize() > 0)
        {
            EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        }
        return file;
    }

    // text is written byte for byte (UTF-8).
    juce::File writeText(const juce::String& fileName, const std::string& text)
    {
        return write(fileName, juce::MemoryBlock(text.data(), text.size()));
    }

    // Byte i holds i*7+3 truncated to 8 bits, for example byte 99 is 696 mod 256 = 184, so a test
    // can check any byte read back against its index.
    juce::File writeBytes(const juce::String& fileName, int size)
    {
        juce::MemoryBlock bytes(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        return write(fileName, bytes);
    }

    // A transparent image with one red pixel at (1, 1), which the decode test looks for.
    juce::File writePng(const juce::String& fileName, int width, int height)
    {
        juce::Image image(juce::Image::ARGB, width, height, true);
        image.setPixelAt(1, 1, juce::Colours::red);
        juce::MemoryOutputStream stream;
        juce::PNGImageFormat().writeImageToStream(image, stream);
        return write(fileName, stream.getMemoryBlock());
    }

    // Open to others: one test reads the folder as an unprivileged user.
    TempFolder folder{"vuxa-support", 0755};
};
} // namespace

// The size starts at a value the loader has to overwrite. With no buffer and a capacity of 0 it
// reads nothing but still reports all 300 bytes.
TEST_F(CZRBResourceTest, LoadReadsWhatFitsAndAlwaysReportsTheSize)
{
    writeBytes("data.bin", 300);
    CZRBResource loader(folder.getFile());

    int size = 12345;
    EXPECT_EQ(loader.Load("data", "bin", nullptr, 0, &size), 0);
    EXPECT_EQ(size, 300);

    std::vector<std::uint8_t> small(50, 0xEE);
    size = 0;
    // Only 40 bytes are copied into a 50-byte vector; byte 40 keeps its 0xEE fill.
    EXPECT_EQ(loader.Load("data", "bin", small.data(), 40, &size), 40);
    EXPECT_EQ(size, 300);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(small[static_cast<size_t>(i)], static_cast<std::uint8_t>(i * 7 + 3)) << i;
    EXPECT_EQ(small[40], 0xEE); // nothing past the given size

    std::vector<std::uint8_t> large(1000);
    // A null size pointer is accepted, and with room for 1000 bytes the whole file of 300 comes
    // back.
    EXPECT_EQ(loader.Load("data", "bin", large.data(), 1000, nullptr), 300);
}

TEST_F(CZRBResourceTest, FailuresShowOnlyInTheResults)
{
    writeText("empty.png", "");
    writeText("text.png", "this is not an image");
    writeText("broken.xml", "<root><unclosed></root>");
    writeText("plain", "no extension");
    folder.getFile().getChildFile("folder.png").createDirectory();
    CZRBResource loader(folder.getFile());

    struct Row
    {
        const char* name;
        const char* type;
        int expectedSize;
        bool hasPath;
    };
    // A missing file, a folder and an empty name all give -1 and no path. Any file that exists
    // gives its size even when it is empty or is not what its extension claims. The bytes read are
    // max(0, size), and a 100-byte buffer holds even the largest file here (23 bytes).
    const Row rows[] = {
        {"missing", "png", -1, false}, {"empty", "png", 0, true},    {"text", "png", 20, true},
        {"broken", "xml", 23, true},   {"folder", "png", -1, false}, {"", "png", -1, false},
        {"plain", "", 12, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(juce::String(row.name) + "." + row.type);
        int size = 999;
        std::vector<char> buffer(100);
        const int read = loader.Load(row.name, row.type, buffer.data(), 100, &size);
        EXPECT_EQ(size, row.expectedSize);
        EXPECT_EQ(read, juce::jmax(0, row.expectedSize));
        EXPECT_TRUE(loader.LoadImage(row.name, row.type).isNull());
        EXPECT_TRUE(loader.LoadImageZRB(row.name, row.type).isNull());
        EXPECT_EQ(loader.GetFullPath(row.name, row.type).isNotEmpty(), row.hasPath);
    }
    // Malformed XML, a file that is not XML and a missing file all give null.
    EXPECT_EQ(loader.LoadXml("broken", "xml"), nullptr);
    EXPECT_EQ(loader.LoadXml("empty", "png"), nullptr);
    EXPECT_EQ(loader.LoadXml("missing", "xml"), nullptr);
    EXPECT_EQ(loader.GetFullPath("empty", "png"),
              folder.getFile().getChildFile("empty.png").getFullPathName());
}

TEST_F(CZRBResourceTest, UnreadableFileKeepsItsSizeAndPathButLoadsNothing)
{
    const auto file = writePng("locked.png", 4, 4);
    const auto fileSize = static_cast<int>(file.getSize());
    // The file is made unreadable while the process still has its own uid; only the loader's reads
    // run as the unprivileged user.
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
    // Root opens any file: look as an unprivileged user for the duration of the test.
    const AsUnprivilegedUser unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    CZRBResource loader(folder.getFile());

    int size = 0;
    std::vector<char> buffer(1000);
    // Nothing is read, yet the size still comes from the file's metadata and the path is still
    // given.
    EXPECT_EQ(loader.Load("locked", "png", buffer.data(), 1000, &size), 0);
    EXPECT_EQ(size, fileSize);
    EXPECT_TRUE(loader.LoadImage("locked", "png").isNull());
    EXPECT_EQ(loader.GetFullPath("locked", "png"), file.getFullPathName());
}

TEST_F(CZRBResourceTest, NamesThatLeaveTheResourcesFolderAreMissing)
{
    const auto inside = folder.getFile().getChildFile("inside");
    ASSERT_TRUE(inside.createDirectory());
    writeText("secret.xml", "<secret/>");
    writeText("inside/nested.xml", "<nested/>");
    CZRBResource loader(inside);

    // Each name climbs out with "..", is absolute, has a backslash, or starts with "~". Every one
    // has to look missing: size -1, no XML, an empty path.
    const std::pair<const char*, const char*> names[] = {
        {"../secret", "xml"},      {"..", "xml"},       {"secret", "../xml"},
        {"a/../../secret", "xml"}, {"/etc/passwd", ""}, {"..\\secret", "xml"},
        {"secret", "xml/.."},      {"~", ""},           {"~root", ""},
    };
    for (const auto& [name, type] : names)
    {
        SCOPED_TRACE(juce::String(name) + " | " + type);
        int size = 0;
        EXPECT_EQ(loader.Load(name, type, nullptr, 0, &size), 0);
        EXPECT_EQ(size, -1);
        EXPECT_EQ(loader.LoadXml(name, type), nullptr);
        EXPECT_TRUE(loader.GetFullPath(name, type).isEmpty());
    }
    // The loader is rooted at "inside", and a plain name under it still loads, so the refusal
    // above is not a blanket one.
    EXPECT_NE(loader.LoadXml("nested", "xml"), nullptr);
}

TEST_F(CZRBResourceTest, ImagesDecodeAndTheScratchBufferOnlyGrows)
{
    writePng("picture.png", 8, 5);
    writeBytes("big.bin", 5000);
    writeBytes("small.bin", 100);
    writeBytes("bigger.bin", 6000);
    CZRBResource loader(folder.getFile());
    // The scratch buffer does not exist until a load needs it.
    EXPECT_EQ(loader.GetBufferSize(), 0);
    EXPECT_EQ(loader.GetBuffer(), nullptr);

    const auto image = loader.LoadImage("picture", "png");
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 8);
    EXPECT_EQ(image.getHeight(), 5);
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::red);
    EXPECT_TRUE(loader.LoadImageZRB("picture", "png").isValid());

    // A non-image load still goes through the buffer: decode fails, the buffer stays.
    EXPECT_TRUE(loader.LoadImage("big", "bin").isNull());
    // The 5000-byte file grew the buffer to exactly its size even though it did not decode.
    ASSERT_EQ(loader.GetBufferSize(), 5000);
    const auto* buffer = loader.GetBuffer();

    EXPECT_TRUE(loader.LoadImage("small", "bin").isNull());
    EXPECT_EQ(loader.GetBufferSize(), 5000);
    // A smaller load reuses the same allocation at the same address.
    EXPECT_EQ(loader.GetBuffer(), buffer);
    EXPECT_EQ(loader.GetBuffer()[99], static_cast<std::uint8_t>(99 * 7 + 3));

    EXPECT_TRUE(loader.LoadImage("bigger", "bin").isNull());
    // A larger file grows the buffer again, to 6000.
    EXPECT_EQ(loader.GetBufferSize(), 6000);

    loader.AllocateBuffer(10); // never shrinks
    EXPECT_EQ(loader.GetBufferSize(), 6000);
    loader.DisposeBuffer();
    EXPECT_EQ(loader.GetBufferSize(), 0);
    EXPECT_EQ(loader.GetBuffer(), nullptr);
    // A second dispose on an empty buffer is harmless and changes nothing.
    loader.DisposeBuffer(); // nothing left to free
    EXPECT_EQ(loader.GetBufferSize(), 0);
}

TEST_F(CZRBResourceTest, LocalizedStringsTurnDoubleHashIntoLineFeeds)
{
    writeText("LocalizableStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<Strings>\n"
                                        "  <Two Text=\"first##second\"/>\n"
                                        "  <Twice Text=\"a####b\"/>\n"
                                        "  <NoText Other=\"x\"/>\n"
                                        "  <Umlaut Text=\"gr\xc3\xbc\xc3\x9f\"/>\n"
                                        "  <Two Text=\"later duplicate\"/>\n"
                                        "</Strings>\n");
    CZRBResource loader(folder.getFile());

    // Each "##" becomes one line feed, so "####" gives two. An element without a Text attribute
    // and an unknown key both give an empty string. When a key appears twice, the first element's
    // text is the one kept.
    EXPECT_EQ(loader.GetLocalizedString("Two"), "first\nsecond");
    EXPECT_EQ(loader.GetLocalizedString("Twice"), "a\n\nb");
    EXPECT_EQ(loader.GetLocalizedString("NoText"), "");
    EXPECT_EQ(loader.GetLocalizedString("Nothing"), "");
    EXPECT_EQ(loader.GetLocalizedString("Umlaut"), juce::String::fromUTF8("gr\xc3\xbc\xc3\x9f"));

    // The string table is also an ordinary XML resource that can be loaded by name.
    const auto root = loader.LoadXml("LocalizableStrings", "xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "Strings");
}

TEST_F(CZRBResourceTest, WithoutATableEveryStringIsEmpty)
{
    CZRBResource withoutTable(folder.getFile());
    EXPECT_EQ(withoutTable.GetLocalizedString("Two"), "");

    // The Two element is never closed; the whole table is then refused, so even an entry that
    // looks readable gives an empty string.
    writeText("LocalizableStrings.xml", "<Strings><Two Text=\"x\"></Strings>");
    CZRBResource malformed(folder.getFile());
    EXPECT_EQ(malformed.GetLocalizedString("Two"), "");
}

// Tables the fuzzer turned up: the first three used to hang the loader's constructor, the
// fourth gave a text with "##" left in it, the last made the parser read past the end. A table
// with a processing instruction beyond its declaration, that is not valid UTF-8 or has a character
// reference cut short, is refused like a malformed one.
TEST_F(CZRBResourceTest, TablesTheFuzzerFoundAreRefused)
{
    const char* const tables[] = {
        "<Strings><Two Text=\"x\"/>\n <?xml version=\"1.0\"?>text</Strings>",
        "<?xml version=\"1.0\"?>\n<Strings><?pi?>text<Two Text=\"x\"/></Strings>",
        "<!DOCTYPE s [<!ENTITY e \"<b><?p?>t</b>\">]><Strings><Two Text=\"x\"/>&e;</Strings>",
        "<Strings><Two Text=\"a#B\xff\xff\xff\xff\xff\xff\xff\xff"
        "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB##\"/></Strings>",
        "<Strings><Two Text=\"x\"/>&&#x",
    };
    // Each pass replaces the table file, and a fresh loader reads it in its constructor, so each
    // table is judged on its own even though every one holds a Two element with a Text.
    for (const char* table : tables)
    {
        writeText("LocalizableStrings.xml", table);
        const CZRBResource loader(folder.getFile());
        EXPECT_EQ(loader.GetLocalizedString("Two"), "") << table;
    }
}

TEST(ResourceFolder, IsTheResourcesFolderBesideTheExecutable)
{
    // The folder named "Resources" in the running executable's own folder.
    const auto expected = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                              .getParentDirectory()
                              .getChildFile("Resources");
    EXPECT_EQ(ResourceFolder::get(), expected);
    // The build also has to place the string table there, or this check fails.
    EXPECT_TRUE(expected.getChildFile("LocalizableStrings.xml").existsAsFile());
}
