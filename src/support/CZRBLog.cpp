#include "support/CZRBLog.h"

void CZRBLog::Write(const juce::String& text)
{
    if (!juce::File::isAbsolutePath(m_strPath))
        return;

    const juce::File file(m_strPath);
    if (!file.existsAsFile() && !file.create().wasOk())
        return;
    // No line-ending conversion: the text lands byte for byte.
    file.appendText(text, false, false, nullptr);
}
