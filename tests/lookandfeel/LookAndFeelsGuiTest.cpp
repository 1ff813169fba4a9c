#include "lookandfeel/LookAndFeels.h"
#include "helpers/AssertionLogger.h"

#include <gtest/gtest.h>

using Vellorin::LookAndFeels;

namespace
{

// An on-screen component is told of every change of the default look; it records
// whether the registry's looks still existed at that moment.
class Witness : public juce::Component
{
public:
    void lookAndFeelChanged() override
    {
        ++changes;
        lookIsDefault = &getLookAndFeel() == watched.get();
        watchedAlive = watched != nullptr;
        defaultIsJuceOwn =
            dynamic_cast<Vellorin::DefaultLookAndFeel*>(&getLookAndFeel()) == nullptr;
    }

    juce::WeakReference<juce::LookAndFeel> watched;
    int changes = 0;
    bool lookIsDefault = false;
    bool watchedAlive = false;
    bool defaultIsJuceOwn = false;
};

TEST(LookAndFeelsGuiTest, DeletingTheRegistryRestoresJucesLookBeforeTheLooksGo)
{
    Witness witness;
    witness.setSize(50, 50);
    witness.addToDesktop(0);

    auto* registry = LookAndFeels::getInstance();
    witness.watched = registry->getDefaultLookAndFeel();
    registry->initialize();
    EXPECT_TRUE(witness.lookIsDefault);

    witness.changes = 0;
    {
        // JUCE asserts that no weak reference to a look outlives it; the witness holds one
        // on purpose, to see when the looks go. Builds without assertions see no line.
        const AssertionLogger::Expected weakReferenceAtDeletion("juce_LookAndFeel.cpp");
        delete registry;
        EXPECT_LE(weakReferenceAtDeletion.Count(), 1);
    }
    ASSERT_EQ(witness.changes, 1);
    EXPECT_TRUE(witness.defaultIsJuceOwn);
    EXPECT_TRUE(witness.watchedAlive) << "the looks were deleted before JUCE had its own back";
    EXPECT_EQ(witness.watched.get(), nullptr) << "and they are gone afterwards";

    witness.removeFromDesktop();
}

} // namespace
