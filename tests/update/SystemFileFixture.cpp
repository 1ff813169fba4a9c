#include "SystemFileFixture.h"

#include "device/CZQDacControlSingleton.h"
#include "update/VsbFormat.h"

#include <cstring>

unsigned char PayloadPattern(std::size_t offset)
{
    return static_cast<unsigned char>((offset * 31 + offset / 256 + 7) & 0xFF);
}

std::vector<unsigned char> MakeSystemFileBytes()
{
    std::vector<unsigned char> bytes(VsbFormat::FileSize, 0);
    std::memcpy(bytes.data(), VsbFormat::HeaderText, VsbFormat::HeaderTextLength);
    bytes[VsbFormat::ProductIDOffset + 1] = 0x02;
    bytes[VsbFormat::DataSizeOffset + 1] = 0x80; // 0x8000, little-endian
    for (std::size_t i = 0; i < VsbFormat::DataSize; ++i)
        bytes[VsbFormat::HeaderSize + i] = PayloadPattern(i);
    return bytes;
}

void SystemFileFixture::SetUp()
{
    ASSERT_TRUE(m_temp.IsValid());
    m_engine = CSpiUpdate::GetInstance();
    m_sleeper = std::make_shared<VirtualSleeper>();
    m_engine->SetSleeper(m_sleeper);
    m_engine->AddListener(&m_listener);
}

void SystemFileFixture::TearDown()
{
    CSpiUpdate::DestroyInstance();
    // A run that passed the header check created the DAC control; later tests make their own.
    CZQDacControlSingleton::DestroyInstance();
}

juce::File SystemFileFixture::WriteFile(const juce::String& name,
                                        const std::vector<unsigned char>& bytes) const
{
    const juce::File file = m_folder.getChildFile(name);
    // replaceWithData deletes the file for no bytes, so an empty file is created instead.
    EXPECT_TRUE(bytes.empty() ? file.create().wasOk()
                              : file.replaceWithData(bytes.data(), bytes.size()));
    return file;
}

void SystemFileFixture::Run(const juce::File& file)
{
    m_engine->updateSystem(file);
}
