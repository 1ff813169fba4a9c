/*
 * Tests a search object that fetches XML over HTTP on its own thread and hands the parsed tree to
 * its listeners, and a helper that strips a URL scheme. A loopback server records each request
 * line and replies with a status and body the test sets. Each search blocks on a condition
 * variable that Recorder callbacks signal, then joins the search thread before checking anything.
 * The recorders share one order vector, mutex and condition variable owned by the fixture, so that
 * vector also proves the order in which listeners were called. The stall tests run in child
 * processes and measure how long stopping an unanswered fetch takes.
 */
#include "online/CZRBSearchDB.h"
#include "LoopbackHttpServer.h"
#include "online/CZRBAutoUpdates.h"
#include "online/CZRBTranslateString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
// Records every result; a recorder that takes the tree keeps it.
class Recorder : public CZRBSearchDBListener
{
public:
    // Keeps references to the shared order list, mutex and condition variable, so those must
    // outlive the recorder. In the fixture they are declared, and so built, before first and
    // second.
    Recorder(std::vector<Recorder*>& order, std::mutex& mutex, std::condition_variable& done,
             bool takes)
        : takes(takes), m_order(order), m_mutex(mutex), m_done(done)
    {
    }

    // Runs on the search thread, so every field is written under the shared mutex that the waiting
    // test thread holds while it reads. Only a taker calls TakeResultTree; a second taker is
    // expected to get null once the first has taken the tree.
    void OnZRBSearchResultsReturned(CZRBSearchDB* search, juce::XmlElement* root) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        from = search;
        received = root;
        if (takes)
            kept = search->TakeResultTree();
        // The fields are set before the append and the notify, so a waiter that sees order grow
        // also reads complete fields.
        m_order.push_back(this);
        m_done.notify_all();
    }

    // Public and mutable so a test can switch taking on or off between searches.
    bool takes;
    CZRBSearchDB* from = nullptr;
    // The root pointer exactly as passed, and null on any failure; a test may preset it to a
    // marker to prove the call overwrote it.
    juce::XmlElement* received = nullptr;
    // Holds the tree only when takes was set and the take returned one.
    std::unique_ptr<juce::XmlElement> kept;

private:
    std::vector<Recorder*>& m_order;
    std::mutex& m_mutex;
    std::condition_variable& m_done;
};

// Two recorders, first taking the tree and second not, are registered on every search in that
// order. The loopback server lives as long as the test.
class CZRBSearchDBTest : public ::testing::Test
{
protected:
    // Runs one search and waits (bounded) until both listeners have been called.
    void search(const juce::String& address, const juce::String& text)
    {
        // A fresh search object with identifier 7 for each call; it is destroyed when this helper
        // returns, after its thread has exited.
        CZRBSearchDB db(7, address);
        db.AddListener(&first);
        db.AddListener(&second);
        db.AddListener(&first); // refused: already in the list
        EXPECT_EQ(db.GetNumListeners(), 2);
        db.Search(text);
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The 20 s bound makes a hung fetch fail the test instead of blocking it. The
            // predicate covers spurious wake-ups and callbacks that ran before the wait began.
            ASSERT_TRUE(
                done.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= 2; }));
        }
        // Joining here means db's destructor never runs while its thread is still calling
        // listeners.
        EXPECT_TRUE(db.waitForThreadToExit(20000));
        ASSERT_EQ(order.size(), 2u);
        // Listeners are called in registration order.
        EXPECT_EQ(order[0], &first);
        EXPECT_EQ(order[1], &second);
        EXPECT_EQ(first.from, &db);
        // Both listeners receive the same root pointer, not separate copies.
        EXPECT_EQ(first.received, second.received);
    }

    // Declared before the recorders so the references they hold point to objects that are already
    // built.
    std::vector<Recorder*> order;
    std::mutex mutex;
    std::condition_variable done;
    Recorder first{order, mutex, done, true};
    Recorder second{order, mutex, done, false};
    LoopbackHttpServer server;
};
} // namespace

TEST_F(CZRBSearchDBTest, SendsTheTextAsQueryParameterAndHandsEveryListenerTheRoot)
{
    server.setReply(200, "<?xml version=\"1.0\"?><updates><version version=\"1.0.6\"/></updates>");
    // The text a b&c must reach the server percent-encoded as the q parameter: the space becomes
    // %20 and the & becomes %26.
    search(server.getAddress("/info/update.xml"), "a b&c");

    // waitForRequests returns every request line so far, so a count of exactly one proves no extra
    // request was sent.
    const auto requests = server.waitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /info/update.xml?q=a%20b%26c HTTP/1.1");
    // first took the tree, so it still owns the parsed root after db is gone.
    ASSERT_NE(first.kept, nullptr);
    EXPECT_EQ(first.kept->getTagName(), "updates");
    EXPECT_EQ(first.kept->getChildByName("version")->getStringAttribute("version"), "1.0.6");
}

TEST_F(CZRBSearchDBTest, QueryEncodingLeavesTheTextUnchangedOtherwise)
{
    server.setReply(200, "<updates/>");
    // Each row pairs a search text with its exact request line, or with nullptr when the expected
    // line is built from the library's own escaping of the text.
    const std::pair<const char*, const char*> cases[] = {
        {"", "GET /update.xml?q HTTP/1.1"}, // the library writes an empty value as the bare name
        {"  two  spaces ", "GET /update.xml?q=%20%20two%20%20spaces%20 HTTP/1.1"},
        {"x=1?y#z", nullptr},
    };
    // served counts the requests made so far, because the server keeps every request line across
    // searches.
    size_t served = 0;
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        // Cleared so each search waits for its own two callbacks and not those of the previous
        // row.
        order.clear();
        search(server.getAddress(), text);
        const auto requests = server.waitForRequests(++served);
        ASSERT_EQ(requests.size(), served);
        const auto sent = requests.back();
        if (expected != nullptr)
            EXPECT_EQ(sent, expected);
        else // the library's own parameter encoding of the text, nothing trimmed or dropped
            EXPECT_EQ(sent,
                      "GET /update.xml?q=" + juce::URL::addEscapeChars(text, true) + " HTTP/1.1");
    }
}

TEST_F(CZRBSearchDBTest, FailuresGiveEveryListenerANullTree)
{
    // Nothing listens on this port, so the connection fails and each listener is still called,
    // with null.
    search(LoopbackHttpServer::unreachableAddress(), "x");
    EXPECT_EQ(first.received, nullptr);
    EXPECT_EQ(second.received, nullptr);

    // Each row is a status and body that must yield a null tree: an error status, unbalanced tags,
    // an empty body, and malformed bodies that exercise the parser's edge cases.
    for (const auto& [status, body] :
         {std::pair<int, const char*>{404, "Not found"},
          {200, "<updates><unclosed></updates>"},
          {200, ""},
          // Found by fuzzing: used to hang the search thread.
          {200, "<updates>\n <?xml version=\"1.0\"?>1.0.6\"/>"
                "<version version=\"1.0.6\"/></updates>"},
          // Found by fuzzing: the parser read past the body's end.
          {200, "<ht>>&&#x"},
          // Found by fuzzing: an unknown name after '&' made the
          // parser read past the body's end.
          {200, "<html><b!\xff\xff\x3f<o]]>tru\xff<ody>3&<vjrs\xb5\x91"
                "dtml><bo<verso<o]]>tru\xff"
                "<ody>3&<vjrs<vers\xa8onionoN;Vt%N;Vt&<v>5*<dct>&#x5555;\x0b"
                "5055>"},
          // Found by fuzzing: a section opened inside a tag and never
          // closed made the parser read past the body's end.
          {200, "<d><E\x0bn<![CDATA[&#x"}})
    {
        SCOPED_TRACE(body);
        order.clear();
        juce::XmlElement marker("marker"); // overwritten by the call under test
        // Presetting both pointers to a live marker makes a missing callback fail the null checks
        // below.
        first.received = second.received = &marker;
        server.setReply(status, body);
        search(server.getAddress(), "x");
        EXPECT_EQ(first.received, nullptr);
        EXPECT_EQ(second.received, nullptr);
    }
}

TEST_F(CZRBSearchDBTest, OnlyTheFirstTakerOwnsTheTreeAndAnUntakenTreeIsFreed)
{
    server.setReply(200, "<updates><version version=\"1.0.6\"/></updates>");
    // With both listeners taking, first runs first and gets the tree, so second's take must come
    // back null.
    second.takes = true;
    search(server.getAddress(), "x");
    ASSERT_NE(first.kept, nullptr);
    // The owned tree is the same root both listeners were handed.
    EXPECT_EQ(first.kept.get(), first.received);
    EXPECT_EQ(second.kept, nullptr) << "the tree has one owner";

    order.clear();
    // Nobody takes this tree, so the search object must free it itself; under AddressSanitizer the
    // leak check reports it otherwise.
    first.takes = second.takes = false;
    search(server.getAddress(), "y");
    EXPECT_NE(first.received, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a tree nobody took was not freed";
#endif
}

TEST(CZRBSearchDB, SearchWithoutListenersAndDestructionWhileIdleAreHarmless)
{
    LoopbackHttpServer server;
    server.setReply(200, "<updates/>");
    CZRBSearchDB db(3, server.getAddress());
    EXPECT_EQ(db.GetIdentifier(), 3);
    EXPECT_NE(db.ObtainCriticalSection(), nullptr);
    EXPECT_EQ(db.getThreadName(), "CZRBSearchDB");
    db.Search("first");
    db.Search("second"); // stops the first fetch if it still runs
    EXPECT_TRUE(db.waitForThreadToExit(20000));
    const auto requests = server.waitForRequests(1);
    ASSERT_FALSE(requests.empty());
    // Only the last request is checked, because the first fetch may have been stopped before it
    // reached the server.
    EXPECT_TRUE(requests.back().contains("q=second"));
}

namespace
{
using Clock = std::chrono::steady_clock;
// Starts a fetch, waits until the server has its request, then stops the fetch and returns
// how long stopping took.
using StallRow = std::function<Clock::duration(LoopbackHttpServer&)>;

// Times the stop call alone on a steady clock, which wall-clock changes cannot move.
Clock::duration timed(const std::function<void()>& stop)
{
    const auto started = Clock::now();
    stop();
    return Clock::now() - started;
}

// Runs one row against a server that accepts and never answers, in a child process: a stop
// that kills the search thread aborts the child, and one that waits for the fetch's own
// time-out (10 s and more) exits it with 1.
void stopDuringAStalledFetch(const StallRow& row)
{
    LoopbackHttpServer server;
    server.setStalling(true);
    // The row starts a fetch against the stalling server and returns how long stopping it took.
    const auto took = row(server);
    // A failed expectation inside the row exits with 2, which also fails the parent's check for
    // exit code 0.
    if (testing::Test::HasFailure())
        std::_Exit(2);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::fprintf(stderr, "stopped after %lld ms\n", static_cast<long long>(ms));
    // Under 5 s counts as a prompt stop; _Exit ends the child at once, so the parent sees only
    // this code.
    std::_Exit(ms < 5000 ? 0 : 1);
}
} // namespace

TEST(CZRBSearchDBStall, StoppingAStalledFetchReturnsAndKillsNothing)
{
    // The threadsafe style re-runs the test binary for each child instead of only forking, and the
    // search and server both start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, StallRow> rows[] = {
        {"search again",
         [](LoopbackHttpServer& server)
         {
             CZRBSearchDB db(1, server.getAddress());
             // A 60 s time-out makes the fetch's own give-up much slower than the 5 s limit, so
             // only a prompt stop passes.
             db.SetTimeoutMs(60000);
             db.Search("first");
             EXPECT_EQ(server.waitForRequests(1).size(), 1u);
             // Searching again must first stop the stalled fetch before it starts the second one.
             const auto took = timed([&] { db.Search("second"); });
             EXPECT_EQ(server.waitForRequests(2).size(), 2u); // the second fetch runs
             // Both stop times count together against the same 5 s limit.
             return took + timed([&] { db.StopSearch(); });
         }},
        {"destroy the search",
         [](LoopbackHttpServer& server)
         {
             auto db = std::make_unique<CZRBSearchDB>(1, server.getAddress());
             db->SetTimeoutMs(60000);
             db->Search("x");
             EXPECT_EQ(server.waitForRequests(1).size(), 1u);
             return timed([&] { db.reset(); });
         }},
        {"destroy the checker",
         [](LoopbackHttpServer& server)
         {
             // The checker starts its own search when it is built, so the server receives a
             // request without any Search call here.
             auto checker = std::make_unique<CZRBAutoUpdates>(
                 server.getAddress(), "1.0.5", "http://vendor.invalid/", [](const juce::URL&) {});
             EXPECT_EQ(server.waitForRequests(1).size(), 1u);
             EXPECT_TRUE(checker->IsSearching());
             return timed([&] { checker.reset(); });
         }},
    };
    for (const auto& [what, row] : rows)
    {
        SCOPED_TRACE(what);
        // Each row runs in a child process, and the child's stderr must match stopped.
        EXPECT_EXIT(stopDuringAStalledFetch(row), testing::ExitedWithCode(0), "stopped");
    }
}

TEST(CZRBSearchDBStall, AFetchThatGetsNoAnswerFailsAfterItsTimeOut)
{
    LoopbackHttpServer server;
    server.setStalling(true);
    std::vector<Recorder*> order;
    std::mutex mutex;
    std::condition_variable done;
    Recorder recorder(order, mutex, done, true);
    juce::XmlElement marker("marker"); // overwritten by the call under test
    recorder.received = &marker;

    CZRBSearchDB db(1, server.getAddress());
    db.AddListener(&recorder);
    db.SetTimeoutMs(1000);
    // With a 1 s time-out against a server that never answers, the listener must receive null well
    // within the 20 s wait.
    db.Search("x");
    // Declared after db, so it is destroyed first and db's teardown never waits on a callback that
    // is blocked on this mutex.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return !order.empty(); }))
        << "the fetch never gave up";
    EXPECT_EQ(recorder.received, nullptr);
}

TEST(CZRBTranslateString, RemovesTheSchemeOnly)
{
    // Only a leading scheme and its :// are removed. A scheme-like text later in the URL, no
    // scheme, an empty scheme before :// and empty input all come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"http://example.com/a?b=c", "example.com/a?b=c"},
        {"https://example.com", "example.com"},
        {"svn+ssh://host/repo", "host/repo"},
        {"example.com/path", "example.com/path"},
        {"example.com/?next=http://other", "example.com/?next=http://other"},
        {"://nohost", "://nohost"},
        {"", ""},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(CZRBTranslateString::removeSchemeFromURL(url), expected) << url;
}
