#pragma once

#include "support/CZRBSingleton.h"

#include <juce_core/juce_core.h>

// Appends texts, exactly as given, to one log file. The file is opened and closed for each
// text, so a write is complete when Write returns. Nothing is written while the path is empty.
class CZRBLog : public CZRBSingleton<CZRBLog>
{
public:
    CZRBLog() = default;
    virtual ~CZRBLog() = default;

    // An absolute file path; the file and its folders are made on the first write.
    void SetPath(const juce::String& path) { m_strPath = path; }
    const juce::String& GetPath() const { return m_strPath; }

    void Write(const juce::String& text);

private:
    juce::String m_strPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZRBLog)
};
