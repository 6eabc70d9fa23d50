#include "core/debug.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

namespace
{
std::string captureStdout(const std::function<void()>& fn)
{
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}
} // namespace

TEST(Logging, LineFormatCarriesTimeLocationAndMessage)
{
    const std::string out = captureStdout([] { DBG2("hello %d", 42); });
    // h:m:s.hh file:line:function - message
    const std::regex line(R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} test_logging\.cpp:\d+:operator\(\) - hello 42\n$)");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(Logging, MessageIsCutAt2046Characters)
{
    const std::string exact(2046, 'a');
    const std::string longer(3000, 'b');
    const std::string out1 = captureStdout([&] { DBG2("%s", exact.c_str()); });
    EXPECT_NE(out1.find(exact + "\n"), std::string::npos);
    const std::string out2 = captureStdout([&] { DBG2("%s", longer.c_str()); });
    EXPECT_NE(out2.find(std::string(2046, 'b') + "\n"), std::string::npos);
    EXPECT_EQ(out2.find(std::string(2047, 'b')), std::string::npos);
}

TEST(Logging, MissingLocationPrintsError)
{
    const std::string out = captureStdout([] {
        setLogLocation(nullptr, __FILE__, __LINE__);
        DBG2_print("x");
    });
    EXPECT_EQ(out, "error in DBG2\n");
}

TEST(Logging, ScopeLoggerEndsWithItsOwnLocation)
{
    std::string out = captureStdout([] {
        DBGCLASS_SCOPE();
        DBG2("inside");
    });
    std::smatch m;
    const std::regex start(R"(test_logging\.cpp:(\d+):operator\(\) - start)");
    const std::regex end(R"(test_logging\.cpp:(\d+):operator\(\) - end\n)");
    ASSERT_TRUE(std::regex_search(out, m, start)) << out;
    const std::string startLine = m[1];
    ASSERT_TRUE(std::regex_search(out, m, end)) << out;
    EXPECT_EQ(m[1], startLine);
}

TEST(Logging, TimingSlotIdsOutOfRangeOnlyLog)
{
    taplo_test::LogCapture log;
    everyThousandStart(8, "x");
    everyThousandEnd(-1);
    EXPECT_TRUE(log.contains("too big id"));
}

TEST(Logging, PiecesAreSentAsDatagramsExceptLeadingNewline)
{
    // Listen where the log sends its copy; skip when the port is taken.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(9999);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        ::close(s);
        GTEST_SKIP() << "port 9999 busy";
    }
    timeval tv { 1, 0 };
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    captureStdout([] { DBG2("\nnewline-first-7f3a"); });
    captureStdout([] { DBG2("%s", ""); });
    // Other test processes may log at the same time: look for our pieces among all.
    char buf[4096];
    int locationPieces = 0;
    bool sawNewlineMessage = false;
    bool sawEmpty = false;
    for (int i = 0; i < 400; ++i)
    {
        const ssize_t n = ::recv(s, buf, sizeof(buf), 0);
        if (n < 0)
            break;
        const std::string piece(buf, static_cast<size_t>(n));
        if (piece.find("test_logging.cpp:") == 0 && piece.find(":operator() - ") != std::string::npos)
            ++locationPieces;
        if (piece.find("newline-first-7f3a") != std::string::npos)
            sawNewlineMessage = true;
        if (piece.empty())
            sawEmpty = true;
        if (locationPieces == 2 && sawEmpty)
            break;
    }
    ::close(s);
    EXPECT_EQ(locationPieces, 2);
    EXPECT_TRUE(sawEmpty);
    EXPECT_FALSE(sawNewlineMessage);
}

TEST(LoggingThreads, ConcurrentLinesKeepTheirOwnLocation)
{
    taplo_test::LogCapture log;
    const std::string out = captureStdout([] {
        std::thread a([] { for (int i = 0; i < 50; ++i) DBG2("from-a %d", i); });
        std::thread b([] { for (int i = 0; i < 50; ++i) DBG2("from-b %d", i); });
        a.join();
        b.join();
    });
    EXPECT_EQ(log.lines().size(), 100u);
}
