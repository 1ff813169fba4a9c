/*
 * Finds resource files by name and type in one folder, reads them and turns them into images, XML
 * elements and localized strings. Find checks the parts and stats the file; ReadWhole runs Load
 * twice, once for the size and once into the scratch buffer, and LoadImage and LoadXml decode what
 * it returns. The string table is read once, in the constructor.
 */
#include "support/CZRBResource.h"

#include "support/ResourceFolder.h"
#include "support/XmlText.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>

namespace
{
constexpr int maxPathBytes = 1024;

// A name or type is only ever one plain file-name part: anything that could reach outside
// the resources folder (a separator, a parent reference) makes the resource missing.
bool isPlainPart(const juce::String& part)
{
    // Any "..", even inside a name such as "a..b", is refused.
    return !part.containsChar('/') && !part.containsChar('\\') && !part.contains("..");
}

struct FileCloser
{
    // unique_ptr calls this only for a non-null handle, so a failed fopen is never closed.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
} // namespace

CZRBResource::CZRBResource() : CZRBResource(ResourceFolder::get())
{
}

CZRBResource::CZRBResource(const juce::File& resourcesFolder) : m_bundle(resourcesFolder)
{
    m_pLocalizableStrings = LoadXml("LocalizableStrings", "xml");
}

CZRBResource::~CZRBResource()
{
    m_pLocalizableStrings.reset();
    DisposeBuffer();
}

CZRBResource::Lookup CZRBResource::Find(const juce::String& name, const juce::String& type) const
{
    Lookup result;
    if (name.isEmpty() || !isPlainPart(name) || !isPlainPart(type))
        return result;

    const auto fileName = type.isEmpty() ? name : name + "." + type;
    // A default-constructed folder means none was given; the folder is then looked up again on
    // every call.
    const auto folder = m_bundle == juce::File() ? ResourceFolder::get() : m_bundle;
    // Joined as text: the file-name part is never interpreted (no "~" expansion).
    const auto path = folder.getFullPathName() + "/" + fileName;
    if (path.getNumBytesAsUTF8() >= static_cast<size_t>(maxPathBytes))
        return result;

    struct stat info
    {
    };
    // stat follows links; only a regular file of at most INT_MAX bytes counts, since sizes are
    // ints.
    if (::stat(path.toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT_MAX)
        return result;

    result.path = path;
    result.size = static_cast<int>(info.st_size);
    return result;
}

int CZRBResource::Load(const juce::String& name, const juce::String& type, void* buffer,
                       int bufferSize, int* fileSize)
{
    const auto found = Find(name, type);
    int bytesRead = 0;

    // Passing nullptr and 0 asks for the size alone: nothing is read, yet the size is still
    // reported. An empty file reads nothing too.
    if (found.size > 0 && buffer != nullptr && bufferSize > 0)
    {
        const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(found.path.toRawUTF8(), "rb"));
        if (file != nullptr)
        {
            // A 300-byte file with bufferSize 100 reads 100 bytes and reports a file size of 300.
            const auto wanted = static_cast<size_t>(juce::jmin(bufferSize, found.size));
            bytesRead = static_cast<int>(std::fread(buffer, 1, wanted, file.get()));
        }
    }

    if (fileSize != nullptr)
        *fileSize = found.size;
    return bytesRead;
}

void CZRBResource::AllocateBuffer(int size)
{
    if (m_iBufferSize >= size)
        return;
    // The old block is freed before the new one is made, so both are never held at once.
    m_pBuffer.reset();
    m_pBuffer = std::make_unique<std::uint8_t[]>(static_cast<size_t>(size));
    m_iBufferSize = size;
}

void CZRBResource::DisposeBuffer()
{
    if (m_pBuffer == nullptr)
        return;
    // With the size zeroed, the next AllocateBuffer allocates anew.
    m_iBufferSize = 0;
    m_pBuffer.reset();
}

const std::uint8_t* CZRBResource::ReadWhole(const juce::String& name, const juce::String& type,
                                            int& size)
{
    size = 0;
    Load(name, type, nullptr, 0, &size);
    if (size <= 0)
        return nullptr;

    AllocateBuffer(size);
    // Fewer bytes than the size first seen, as when the file shrank in between, gives null.
    if (Load(name, type, m_pBuffer.get(), size, nullptr) < size)
        return nullptr;
    // The scratch buffer itself: valid until a later load grows it or DisposeBuffer frees it.
    return m_pBuffer.get();
}

juce::Image CZRBResource::LoadImage(const juce::String& name, const juce::String& type)
{
    int size = 0;
    const auto* data = ReadWhole(name, type, size);
    if (data == nullptr)
        return {};
    // The decoder is picked from the data; an unknown format gives a null image.
    return juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
}

juce::Image CZRBResource::LoadImageZRB(const juce::String& name, const juce::String& type)
{
    return LoadImage(name, type);
}

std::unique_ptr<juce::XmlElement> CZRBResource::LoadXml(const juce::String& name,
                                                        const juce::String& type)
{
    int size = 0;
    const auto* data = ReadWhole(name, type, size);
    if (data == nullptr)
        return nullptr;

    // A table that is not UTF-8 text is refused, as a malformed one is.
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (!juce::CharPointer_UTF8::isValidString(bytes, size))
        return nullptr;
    const auto text = juce::String::fromUTF8(bytes, size);
    return ParseXmlText(text);
}

juce::String CZRBResource::GetLocalizedString(const juce::String& key) const
{
    if (m_pLocalizableStrings == nullptr)
        return {};

    // The first entry whose tag matches, ignoring case, wins.
    for (const auto* entry : m_pLocalizableStrings->getChildIterator())
        if (entry->getTagName().equalsIgnoreCase(key)) // as the library's name lookup
            return entry->getStringAttribute("Text").replace("##", "\n");
    return {};
}

juce::String CZRBResource::GetFullPath(const juce::String& name, const juce::String& type) const
{
    return Find(name, type).path;
}
