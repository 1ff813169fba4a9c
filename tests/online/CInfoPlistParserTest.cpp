/*
 * Checks two property-list readers against files written into a temporary bundle:
 * CInstallerInfoPlistParser, given the bundle folder, answers key lookups and the root plist
 * version, while CInfoPlistParser, given a file path, answers the root version. The tests write
 * Contents/Info.plist under the bundle they pass. Malformed, missing, unreadable and hostile input
 * must each give empty strings rather than an error or a hang. Both fixture writers target one
 * path, so each write replaces what the last one left.
 */
#include "online/CInfoPlistParser.h"
#include "online/CInstallerInfoPlistParser.h"

#include "helpers/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
class PlistTest : public ::testing::Test
{
protected:
    juce::File writePlist(const juce::String& dictionary)
    {
        // Wraps the given dictionary text in an XML declaration, a doctype and a plist root with
        // version 1.0.
        return writeRaw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" "
                        "\"http://example.invalid/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n" +
                        dictionary + "\n</plist>\n");
    }

    juce::File writeRaw(const juce::String& text)
    {
        // Both writers use this path, so a later write in a test replaces the earlier file.
        const auto file = bundle.getChildFile("Contents/Info.plist");
        // EXPECT rather than ASSERT because the helper returns a value; a failure is recorded and
        // the test goes on.
        EXPECT_TRUE(file.create().wasOk());
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }

    const TempFolder m_folder{"vuxa-online"};
    // Declared after m_folder, so the folder is initialised first and this path is built on it.
    const juce::File bundle = m_folder.getFile().getChildFile("Updater.app");
};
} // namespace

TEST_F(PlistTest, GetValueFindsTheValueAfterTheFirstMatchingKey)
{
    writePlist("<dict>\n"
               "  <key>CFBundleName</key><string>Updater</string>\n"
               "  <key>CFBundleVersion</key><string>1.2.3</string>\n"
               "  <key>Twice</key><string>first</string>\n"
               "  <key>Twice</key><string>second</string>\n"
               "  <key>Flag</key><true/>\n"
               "  <key>Count</key><integer>42</integer>\n"
               "  <key>Nested</key><array><string>a</string><string>b</string></array>\n"
               "  <key>Last</key>\n"
               "</dict>\n"
               "<dict><key>Other</key><string>ignored</string></dict>");
    const CInstallerInfoPlistParser parser(bundle.getFullPathName());

    // Keys match case-insensitively and the first duplicate wins; <true/> has no text, so it gives
    // empty; the array's strings join to "ab"; a key with no value after it, a key in the second
    // dictionary, an absent key and an empty key all give empty.
    const std::pair<const char*, const char*> cases[] = {
        {"CFBundleVersion", "1.2.3"},
        {"cfbundleversion", "1.2.3"},
        {"CFBUNDLEVERSION", "1.2.3"},
        {"Twice", "first"},
        {"Flag", ""},
        {"Count", "42"},
        {"Nested", "ab"},
        {"Last", ""},
        {"Other", ""},
        {"Missing", ""},
        {"", ""},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(parser.getValue(key), expected) << key;
    EXPECT_EQ(parser.getPlistVersion(), "1.0");
}

TEST_F(PlistTest, UnreadableFilesGiveEmptyStrings)
{
    const auto binary = bundle.getChildFile("Contents/Info.plist");
    ASSERT_TRUE(binary.create().wasOk());
    const unsigned char bytes[] = {'b',  'p',  'l',  'i', 's', 't', '0', '0',  0xd1, 0x01, 0x02,
                                   0x5f, 0x10, 0x0f, 'C', 'F', 'B', 'u', 'n',  'd',  'l',  'e',
                                   'V',  'e',  'r',  's', 'i', 'o', 'n', 0x55, '1',  '.',  '2'};
    // Written byte for byte rather than through writeRaw; none of the three lookups may return a
    // value from it.
    ASSERT_TRUE(binary.replaceWithData(bytes, sizeof(bytes)));

    const CInstallerInfoPlistParser fromBinary(bundle.getFullPathName());
    EXPECT_EQ(fromBinary.getValue("CFBundleVersion"), "");
    EXPECT_EQ(fromBinary.getPlistVersion(), "");
    EXPECT_EQ(CInfoPlistParser(binary.getFullPathName()).getPlistVersion(), "");

    // The dict is never closed, so the document is malformed and even the key before the break is
    // not returned.
    writeRaw("<plist version=\"1.0\"><dict><key>A</key><string>x</string></plist>");
    EXPECT_EQ(CInstallerInfoPlistParser(bundle.getFullPathName()).getValue("A"), "");

    writeRaw("<plist version=\"1.0\"><array><string>x</string></array></plist>");
    const CInstallerInfoPlistParser withoutDictionary(bundle.getFullPathName());
    EXPECT_EQ(withoutDictionary.getValue("A"), "");
    // With no dictionary, values are empty but the root version is still read.
    EXPECT_EQ(withoutDictionary.getPlistVersion(), "1.0");

    // A path that does not exist and an empty path both give empty results.
    EXPECT_EQ(CInstallerInfoPlistParser(bundle.getFullPathName() + "/missing").getValue("A"), "");
    EXPECT_EQ(CInfoPlistParser("").getPlistVersion(), "");
}

TEST_F(PlistTest, InfoPlistParserReadsAnyFilesRootVersion)
{
    const auto file = writeRaw("<plist version=\"1.4\"><dict/></plist>");
    EXPECT_EQ(CInfoPlistParser(file.getFullPathName()).getPlistVersion(), "1.4");
    // Without a version attribute on the root, the version is empty.
    writeRaw("<plist><dict/></plist>");
    EXPECT_EQ(CInfoPlistParser(file.getFullPathName()).getPlistVersion(), "");
}

// Inputs the fuzzer turned up. A property list is read from its own bytes only: an external
// DTD beside it (or anywhere) is never opened, and a processing instruction inside the
// document, or entities declared in it (one that names itself overflowed the stack), are
// refused instead of hanging or ending the program.
TEST_F(PlistTest, HostileDocumentsAreReadFromTheirOwnBytesAndNeverHang)
{
    const auto dtd = bundle.getChildFile("Contents/entities.dtd");
    ASSERT_TRUE(dtd.getParentDirectory().createDirectory().wasOk());
    // The DTD is placed beside Info.plist so that a reader which resolved the SYSTEM name next to
    // the plist would find it.
    ASSERT_TRUE(dtd.replaceWithText("<!ENTITY v \"from-another-file\">"));
    struct Case
    {
        const char* name;
        const char* document;
        const char* version;
        const char* value;
    };
    // In the first case the undefined reference comes back as the bare name "v", showing
    // entities.dtd was not read; the last case shows that a declaration alone does not stop a
    // valid document being read.
    const Case cases[] = {
        {"external DTD",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"entities.dtd\">\n"
         "<plist version=\"&v;\"><dict><key>CFBundleVersion</key>"
         "<string>&v;</string></dict></plist>",
         "v", "v"},
        {"instruction before text",
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
         "<string><?x?>1.2.3</string></dict></plist>",
         "", ""},
        {"instruction before a closing tag in the root",
         "<?xml version=\"1.0\"?><plist version=\"1.0\">\n <?xml version=\"1.0\"?>0.6\"/></plist>",
         "", ""},
        {"instruction in an entity",
         "<!DOCTYPE plist [<!ENTITY e \"<b><?p?>t</b>\">]>"
         "<plist version=\"1.0\"><dict>&e;</dict></plist>",
         "", ""},
        {"hex reference cut short at the end", "<plist version=\"1.0\"><dict>&&#x", "", ""},
        {"entity that names itself",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY v \"1&v;5\">]>\n"
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
         "<string>&v;</string></dict></plist>",
         "", ""},
        {"entity that names itself, after a declaration that holds \"<!DOCTYPE\"",
         "<?xml ver<!DOCTYPEsion=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY v \"1&v;5\">]>\n"
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
         "<string>&v;</string></dict></plist>",
         "", ""},
        {"declaration only, then a valid document",
         "<?xml version=\"1.0\"?><plist version=\"2\"><dict><key>CFBundleVersion</key>"
         "<string>1.2.3</string></dict></plist>",
         "2", "1.2.3"},
    };
    for (const auto& c : cases)
    {
        const auto file = writeRaw(c.document);
        const CInstallerInfoPlistParser installer(bundle.getFullPathName());
        EXPECT_EQ(installer.getPlistVersion(), c.version) << c.name;
        EXPECT_EQ(installer.getValue("CFBundleVersion"), c.value) << c.name;
        // The version must come out the same through both parsers.
        EXPECT_EQ(CInfoPlistParser(file.getFullPathName()).getPlistVersion(), c.version) << c.name;
    }
}
