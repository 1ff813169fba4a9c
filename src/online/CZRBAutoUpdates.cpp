#include "online/CZRBAutoUpdates.h"

namespace
{
constexpr int checkPeriodMs = 1000;
const char* const versionName = "version";

struct VersionPart
{
    juce::String digits; // without leading zeros
    juce::String rest;
};

VersionPart partAt(const juce::StringArray& parts, int index)
{
    if (index >= parts.size())
        return {};
    const auto& text = parts[index];
    int end = 0;
    while (end < text.length() && juce::CharacterFunctions::isDigit(text[end]))
        ++end;
    auto digits = text.substring(0, end);
    while (digits.startsWithChar('0'))
        digits = digits.substring(1);
    return {digits, text.substring(end)};
}

// Numbers of any length compare without overflow: fewer digits is smaller, then digit order.
int compareNumbers(const juce::String& a, const juce::String& b)
{
    if (a.length() != b.length())
        return a.length() < b.length() ? -1 : 1;
    return a.compare(b);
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

    const auto partsA = juce::StringArray::fromTokens(a, ".", "");
    const auto partsB = juce::StringArray::fromTokens(b, ".", "");
    const int count = juce::jmax(partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i)
    {
        const auto left = partAt(partsA, i);
        const auto right = partAt(partsB, i);
        if (const int byNumber = compareNumbers(left.digits, right.digits); byNumber != 0)
            return byNumber;
        if (const int byText = left.rest.compare(right.rest); byText != 0)
            return byText;
    }
    return 0;
}
