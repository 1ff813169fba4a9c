#include "online/CZRBAutoUpdates.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace
{
constexpr int checkPeriodMs = 1000;
const char* const versionName = "version";

// One part of a version: its leading digits without leading zeros, and the text after them.
struct VersionPart
{
    std::string_view digits;
    std::string_view rest;
};

// Takes the part that starts at `at` and moves `at` past it and its dot; past the end of the
// text every part is empty (a missing part reads as 0).
VersionPart nextVersionPart(std::string_view text, std::size_t& at)
{
    if (at > text.size())
        return {};
    const std::size_t dot = std::min(text.find('.', at), text.size());
    std::string_view part = text.substr(at, dot - at);
    at = dot + 1;
    std::size_t end = 0;
    while (end < part.size() && part[end] >= '0' && part[end] <= '9')
        ++end;
    std::size_t first = 0;
    while (first < end && part[first] == '0')
        ++first;
    return {part.substr(first, end - first), part.substr(end)};
}

int signOfComparison(int value)
{
    return (value > 0) - (value < 0);
}

// Numbers of any length compare without overflow: fewer digits is smaller, then digit order.
int compareNumbers(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return signOfComparison(a.compare(b));
}
} // namespace

CZRBAutoUpdates::CZRBAutoUpdates(const juce::String& updateInfoUrl,
                                 const juce::String& currentVersion, const juce::String& webSiteUrl,
                                 BrowserLauncher launchBrowser)
    : m_pSearch(std::make_unique<CZRBSearchDB>(0, updateInfoUrl)),
      m_strCurrentVersion(currentVersion), m_webSite(webSiteUrl),
      m_launchBrowser(launchBrowser ? std::move(launchBrowser)
                                    : [](const juce::URL& url) { url.launchInDefaultBrowser(); })
{
    m_pSearch->AddListener(this);
    // The timer runs before the fetch starts, so a failure that arrives at once still
    // finds it running and stops it.
    startTimer(checkPeriodMs);
    m_pSearch->Search({});
}

CZRBAutoUpdates::~CZRBAutoUpdates()
{
    m_pSearch->StopSearch(); // cancels a fetch still waiting for the server
    stopTimer();
    const std::unique_ptr<juce::XmlElement> tree(m_pResultTree.exchange(nullptr));
    juce::Logger::outputDebugString("CZRBAutoUpdates :: Destructor");
}

void CZRBAutoUpdates::OnZRBSearchResultsReturned(CZRBSearchDB* search, juce::XmlElement* root)
{
    if (root != nullptr && search != nullptr)
    {
        // The checker keeps the tree from here on; one search delivers one tree.
        if (auto tree = search->TakeResultTree())
        {
            const std::unique_ptr<juce::XmlElement> previous(
                m_pResultTree.exchange(tree.release()));
            return;
        }
    }
    stopTimer(); // takes the timer lock; does nothing when it has stopped already
    juce::Logger::outputDebugString("OnZRBSearchResultsReturned::Could not get a xml tree.");
}

void CZRBAutoUpdates::timerCallback()
{
    const auto* root = m_pResultTree.load();
    if (root == nullptr)
        return;
    stopTimer();

    juce::String latestVersion;
    for (const auto* child : root->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase(versionName))
        {
            latestVersion = child->getStringAttribute(versionName);
            break;
        }
    }

    if (CompareVersions(latestVersion, m_strCurrentVersion) > 0)
        ShowDialog(latestVersion, root->getTagName());
}

void CZRBAutoUpdates::ShowDialog(const juce::String& latestVersion, const juce::String& rootTagName)
{
    juce::AlertWindow dialog("AutoUpdates", "Message", juce::MessageBoxIconType::NoIcon, nullptr);
    dialog.addButton("Download", 1);
    dialog.addButton("Cancel", 2);
    dialog.setName("Found the latest version");
    dialog.setMessage(latestVersion + rootTagName);

    int result = 0;
    {
        const juce::MessageManagerLock lock;
        result = dialog.runModalLoop();
    }
    if (result == 1)
        m_launchBrowser(m_webSite);
}

int CZRBAutoUpdates::CompareVersions(const juce::String& a, const juce::String& b)
{
    if (a.isEmpty() || b.isEmpty())
        return (a.isEmpty() ? 0 : 1) - (b.isEmpty() ? 0 : 1);

    // One pass over the UTF-8 bytes: indexing a juce::String by character walks it from the
    // start each time, which made a long run of digits (a version from a downloaded document)
    // take quadratic time on the message thread. Byte order of UTF-8 is code point order.
    const std::string left = a.toStdString();
    const std::string right = b.toStdString();
    std::size_t atLeft = 0;
    std::size_t atRight = 0;
    while (atLeft <= left.size() || atRight <= right.size())
    {
        const VersionPart partLeft = nextVersionPart(left, atLeft);
        const VersionPart partRight = nextVersionPart(right, atRight);
        if (const int byNumber = compareNumbers(partLeft.digits, partRight.digits); byNumber != 0)
            return byNumber;
        if (const int byText = signOfComparison(partLeft.rest.compare(partRight.rest)); byText != 0)
            return byText;
    }
    return 0;
}
