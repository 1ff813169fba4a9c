/*
 * Checks the reference counting of CZRBSingleton: each CreateInstance raises sm_iRefCount and
 * returns the one shared object, and only the DestroyInstance that brings the count back to zero
 * deletes it. Extra destroys leave the count at zero. Counted's static tallies record every
 * construction and destruction and are never reset, so the threaded test compares them with each
 * other. The last test runs the resource loader through the same template and checks that it
 * answers again after a full destroy and a new create.
 */
#include "support/CZRBSingleton.h"
#include "support/CZRBResource.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// Counts constructions and destructions in statics shared by the tests below.
struct Counted
{
    Counted() { ++constructed; }
    ~Counted() { ++destroyed; }
    static inline int constructed = 0;
    static inline int destroyed = 0;
};
using Singleton = CZRBSingleton<Counted>;
} // namespace

TEST(CZRBSingleton, CountsCreatesAndDestroysOnlyAtTheOutermostPair)
{
    Singleton::DestroyInstance(); // before any create: nothing happens
    EXPECT_EQ(Singleton::sm_iRefCount, 0);
    EXPECT_EQ(Singleton::sm_pInstance, nullptr);

    auto* first = Singleton::CreateInstance();
    auto* second = Singleton::CreateInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Counted::constructed, 1);
    EXPECT_EQ(Singleton::sm_iRefCount, 2);

    Singleton::DestroyInstance();
    // One destroy of two creates only lowers the count to 1, so the object and the pointer stay.
    EXPECT_EQ(Singleton::sm_pInstance, first);
    EXPECT_EQ(Counted::destroyed, 0);

    Singleton::DestroyInstance();
    EXPECT_EQ(Singleton::sm_pInstance, nullptr);
    EXPECT_EQ(Counted::destroyed, 1);

    Singleton::DestroyInstance(); // count stays at 0
    EXPECT_EQ(Singleton::sm_iRefCount, 0);

    // Once the count has reached zero, a create builds a new object, so constructed goes from 1 to
    // 2.
    Singleton::CreateInstance();
    EXPECT_EQ(Counted::constructed, 2);
    Singleton::DestroyInstance();
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST(CZRBSingleton, ConcurrentPairsLeaveNothingBehind)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            []
            {
                for (int i = 0; i < 500; ++i)
                {
                    // Whether a create builds a new object or reuses one depends on how the
                    // threads interleave, so only the end state is checked.
                    EXPECT_NE(Singleton::CreateInstance(), nullptr);
                    Singleton::DestroyInstance();
                }
            });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(Singleton::sm_iRefCount, 0);
    EXPECT_EQ(Singleton::sm_pInstance, nullptr);
    // How many objects get built varies from run to run; equal tallies mean each one was
    // destroyed.
    EXPECT_EQ(Counted::constructed, Counted::destroyed);
}

TEST(CZRBSingleton, ApplicationLoaderReadsTheShippedTableAndFreshInstancesReloadIt)
{
    auto* loader = CZRBSingleton<CZRBResource>::CreateInstance();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->GetLocalizedString("UpdateFinishedTitle"), "System Update Finished");
    EXPECT_TRUE(loader->GetFullPath("LocalizableStrings", "xml")
                    .endsWith("/Resources/LocalizableStrings.xml"));
    CZRBSingleton<CZRBResource>::DestroyInstance();
    EXPECT_EQ(CZRBResource::sm_pInstance, nullptr);

    auto* fresh = CZRBSingleton<CZRBResource>::CreateInstance();
    EXPECT_EQ(fresh->GetLocalizedString("UpdateFinishedTitle"), "System Update Finished");
    CZRBSingleton<CZRBResource>::DestroyInstance();
}
