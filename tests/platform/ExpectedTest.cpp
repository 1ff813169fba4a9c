/*
 * Checks that Expected holds either a value or an Error, that Fail builds the error side for both
 * valued and void results, and that Error::FromErrno sorts errno codes into kinds and can prefix a
 * context to the text.
 */
#include "platform/Expected.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

using platform::Error;
using platform::Expected;

TEST(ExpectedTest, CarriesAValueOrTheErrorAndMovesOnlyTypes)
{
    // A unique_ptr shows that Expected accepts move-only values; taking the value out needs the
    // Expected itself moved, as the rvalue value() call below does.
    Expected<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made);
    EXPECT_EQ(**made, 7);
    const std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);

    const Expected<int> failed = platform::Fail(Error::Kind::Invalid, "no such option");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::Invalid);
    EXPECT_EQ(failed.error().text, "no such option");

    const Expected<void> done;
    EXPECT_TRUE(done);
    const Expected<void> refused = platform::Fail(Error::Kind::Denied, "unsafe folder");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Denied);
}

TEST(ExpectedTest, ErrnoValuesMapToTheKindsCallersDecideOn)
{
    const struct
    {
        int error;
        Error::Kind kind;
    } cases[] = {
        {ENOENT, Error::Kind::NotFound},   {EACCES, Error::Kind::Denied},
        {EADDRINUSE, Error::Kind::Busy},   {EAGAIN, Error::Kind::TimedOut},
        {EPIPE, Error::Kind::Closed},      {ECONNRESET, Error::Kind::Closed},
        {EINTR, Error::Kind::Interrupted}, {EINVAL, Error::Kind::Invalid},
        {EIO, Error::Kind::Failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Error::FromErrno(c.error).kind, c.kind) << c.error;
    // rfind starting at position 0 can only match at the start, so this checks that the text
    // begins with the context followed by ": ".
    EXPECT_EQ(Error::FromErrno(ENOENT, "/run/x").text.rfind("/run/x: ", 0), 0u);
}
