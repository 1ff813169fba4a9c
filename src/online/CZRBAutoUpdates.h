#pragma once

#include "online/CZRBSearchDB.h"
#include "online/CZRBSearchDBListener.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// Checks once whether a newer version of the application is offered. It fetches the
// update-information document from updateInfoUrl at once; a 1-second timer on the message
// thread waits for it and, when the document's first "version" child names a version
// greater than currentVersion, asks the user whether to open webSiteUrl.
class CZRBAutoUpdates : public CZRBSearchDBListener,
                        public juce::DeletedAtShutdown,
                        public juce::Timer
{
public:
    // Opens an address in the user's browser; replaceable so tests never open one.
    using BrowserLauncher = std::function<void(const juce::URL&)>;

    CZRBAutoUpdates(const juce::String& updateInfoUrl, const juce::String& currentVersion,
                    const juce::String& webSiteUrl, BrowserLauncher launchBrowser = {});
    ~CZRBAutoUpdates() override;

    void OnZRBSearchResultsReturned(CZRBSearchDB* search, juce::XmlElement* root) override;
    void timerCallback() override;

    // True while the fetch is still under way.
    bool IsSearching() const { return m_pSearch->isThreadRunning(); }

    // Compares two version texts number by number ("1.0.10" > "1.0.9"; a missing number is
    // 0; text after a number's digits compares as text). An empty version is older than
    // any other. Returns <0, 0 or >0.
    static int CompareVersions(const juce::String& a, const juce::String& b);

private:
    void ShowDialog(const juce::String& latestVersion, const juce::String& rootTagName);

    std::unique_ptr<CZRBSearchDB> m_pSearch;
    juce::String m_strCurrentVersion;
    std::atomic<juce::XmlElement*> m_pResultTree{nullptr};
    juce::URL m_webSite;
    BrowserLauncher m_launchBrowser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZRBAutoUpdates)
};
