#pragma once

#include "helpers/TempFolder.h"
#include "helpers/VirtualSleeper.h"
#include "update/CSpiUpdate.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

// A whole system file whose header passes every check, the payload a known pattern.
std::vector<unsigned char> MakeSystemFileBytes();
// The payload byte at a payload offset of MakeSystemFileBytes().
unsigned char PayloadPattern(std::size_t offset);

// Counts its calls; used to see that a run ends by telling its listeners.
class CountingListener final : public CSpiUpdateListener
{
public:
    void OnSpiUpdateStateChanged() override { ++m_calls; }
    std::atomic<int> m_calls{0};
};

// A fresh engine with a virtual sleeper, and a scratch folder for system files.
class SystemFileFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File WriteFile(const juce::String& name, const std::vector<unsigned char>& bytes) const;
    void Run(const juce::File& file);

    const TempFolder m_temp{"vuxa-update-test"};
    const juce::File m_folder = m_temp.getFile();
    CSpiUpdate* m_engine = nullptr;
    std::shared_ptr<VirtualSleeper> m_sleeper;
    CountingListener m_listener;
};
