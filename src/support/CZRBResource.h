#pragma once

#include "support/CZRBSingleton.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>

// Reads named resources (name without extension, type = extension) from the application's
// resources folder. Every load reads into one scratch buffer that only grows, so loads on
// one instance must not overlap. Failures show only in the results: 0 bytes / size -1, a
// null image, a null element or an empty string.
//
//   auto* resources = CZRBSingleton<CZRBResource>::CreateInstance();
//   juce::Image image = resources->LoadImage("comboOpen", "png");
//   ...
//   CZRBSingleton<CZRBResource>::DestroyInstance();
class CZRBResource : public CZRBSingleton<CZRBResource>
{
public:
    // Searches ResourceFolder::get().
    CZRBResource();
    // Searches the given folder instead (tests, tools).
    explicit CZRBResource(const juce::File& resourcesFolder);
    virtual ~CZRBResource();

    // Reads at most bufferSize bytes of the resource into buffer (nullptr goes with 0) and
    // returns the number read. *fileSize, when given, receives the file's size, or -1 when
    // the resource is missing.
    int Load(const juce::String& name, const juce::String& type, void* buffer, int bufferSize,
             int* fileSize);

    // Grows the scratch buffer to at least size bytes; old contents are not kept.
    void AllocateBuffer(int size);
    void DisposeBuffer();

    juce::Image LoadImage(const juce::String& name, const juce::String& type);
    juce::Image LoadImageZRB(const juce::String& name, const juce::String& type);
    // The document's root element, or null when missing, empty or not well-formed.
    std::unique_ptr<juce::XmlElement> LoadXml(const juce::String& name, const juce::String& type);

    // The "Text" of the table entry named key, with "##" turned into a line feed; empty when
    // there is no such entry or no table.
    juce::String GetLocalizedString(const juce::String& key) const;

    // The resource file's full path, or an empty string when it cannot be found.
    juce::String GetFullPath(const juce::String& name, const juce::String& type) const;

    const std::uint8_t* GetBuffer() const { return m_pBuffer.get(); }
    int GetBufferSize() const { return m_iBufferSize; }

private:
    struct Lookup
    {
        juce::String path;
        int size = -1; // -1: missing
    };

    Lookup Find(const juce::String& name, const juce::String& type) const;
    // Both passes of a load; null when the resource is missing, empty or reads short.
    const std::uint8_t* ReadWhole(const juce::String& name, const juce::String& type, int& size);

    std::unique_ptr<juce::XmlElement> m_pLocalizableStrings;
    std::unique_ptr<std::uint8_t[]> m_pBuffer;
    int m_iBufferSize = 0;
    juce::File m_bundle; // the folder searched
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZRBResource)
};
