/*
 * Exercises the ImageResource cache: its id-to-name table and loading through the CZRBResource
 * loader that looktest::ScopedResources sets up with mask files. A loaded image is kept and
 * shared. An id outside the table, a missing file or an absent loader gives a null image, and
 * nothing is remembered for that id, so a later request tries again.
 */
#include "lookandfeel/ImageResource.h"
#include "LookTestSupport.h"
#include "support/CZRBResource.h"

#include <gtest/gtest.h>

using Vellorin::ImageId;
using Vellorin::ImageResource;

namespace
{

TEST(ImageResourceTest, NamesFollowTheTable)
{
    EXPECT_STREQ(ImageResource::getImageName(ImageId::arrow), "arrow");
    EXPECT_STREQ(ImageResource::getImageName(ImageId::comboOpen), "comboOpen");
    EXPECT_STREQ(ImageResource::getImageName(ImageId::maximizeWindow), "maximizeWindow");
    EXPECT_STREQ(ImageResource::getImageName(ImageId::minimizeWindow), "minimizeWindow");
    EXPECT_STREQ(ImageResource::getImageName(ImageId::closeWindow), "closeWindow");
    EXPECT_STREQ(ImageResource::getImageName(ImageId::upSmall), "upSmall");
    // Id 96 is the last named entry, and 97 returns nullptr instead of a name.
    EXPECT_STREQ(ImageResource::getImageName(static_cast<ImageId>(96)), "Wallpaper");
    EXPECT_EQ(ImageResource::getImageName(static_cast<ImageId>(97)), nullptr);
}

TEST(ImageResourceTest, AnIdLoadsOnceAndSharesItsPixels)
{
    looktest::ScopedResources resources;
    resources.writeMask("comboOpen", 10, 6);

    const auto first = ImageResource::getInstance()->getImage(ImageId::comboOpen);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.getWidth(), 10);
    EXPECT_EQ(first.getHeight(), 6);

    // Gone from disk: only the cache can still answer, with the same pixels.
    resources.removeFile("comboOpen");
    const auto second = ImageResource::getInstance()->getImage(ImageId::comboOpen);
    ASSERT_TRUE(second.isValid());
    // Equal pixel data pointers show the second call returned the image kept from the first, since
    // the file no longer exists.
    EXPECT_EQ(second.getPixelData(), first.getPixelData());
}

TEST(ImageResourceTest, IdsOutsideTheTableLoadNothing)
{
    looktest::ScopedResources resources;
    resources.writeMask("Wallpaper", 4, 4);
    auto* cache = ImageResource::getInstance();

    // Out-of-range ids, negative ones included, are turned away before the loader reads anything,
    // which the zero buffer size below confirms.
    for (const int id : {97, 1000, -1, -97})
        EXPECT_TRUE(cache->getImage(static_cast<ImageId>(id)).isNull()) << id;
    // Nothing was read: the loader's scratch buffer was never allocated.
    EXPECT_EQ(resources.loader().GetBufferSize(), 0);

    EXPECT_TRUE(cache->getImage(static_cast<ImageId>(96)).isValid());
    EXPECT_GT(resources.loader().GetBufferSize(), 0);
}

TEST(ImageResourceTest, MissingFileIsTriedAgainOnTheNextRequest)
{
    looktest::ScopedResources resources;
    auto* cache = ImageResource::getInstance();
    // The failed first request is not remembered: once the file exists, the same id loads.
    EXPECT_TRUE(cache->getImage(ImageId::lock).isNull());

    resources.writeMask("lock", 12, 12);
    const auto image = cache->getImage(ImageId::lock);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 12);
}

TEST(ImageResourceTest, NoLoaderGivesNullImages)
{
    looktest::ScopedResources resources;
    resources.writeMask("arrow", 4, 4);
    auto* const installed = CZRBSingleton<CZRBResource>::sm_pInstance;
    // With the loader singleton pointer cleared, getImage returns null. Restoring the pointer
    // makes the same id load, so the null result was not stored.
    CZRBSingleton<CZRBResource>::sm_pInstance = nullptr;
    EXPECT_TRUE(ImageResource::getInstance()->getImage(ImageId::arrow).isNull());
    CZRBSingleton<CZRBResource>::sm_pInstance = installed;
    EXPECT_TRUE(ImageResource::getInstance()->getImage(ImageId::arrow).isValid());
}

} // namespace
