#include <JuceHeader.h>

#include "core/PropertyProxy.h"
#include "core/debug.h"
#include "plugin/PluginProcessor.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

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
    // Read until both pieces are seen or the port stays quiet for the timeout.
    for (;;)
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

// Each line names its own call's line in the message too, so a line whose
// location pieces came from another thread's call shows up.
void logFromA(int n)
{
    for (int i = 0; i < n; ++i)
        DBG2("from-a %d at %d", i, __LINE__);
}

void logFromB(int n)
{
    for (int i = 0; i < n; ++i)
        DBG2("from-b %d at %d", i, __LINE__);
}

void logFromAudio(int n)
{
    const taplo_log::RealtimeScope realtime;
    for (int i = 0; i < n; ++i)
        DBG2("from-audio %d at %d", i, __LINE__);
}

TEST(LoggingThreads, ConcurrentLinesKeepTheirOwnLocation)
{
    // A location another thread sets in between does not reach this thread's line.
    const std::string inTurn = captureStdout([] {
        setLogLocation("first", "/src/first.cpp", 11);
        std::thread([] {
            setLogLocation("second", "/src/second.cpp", 22);
            DBG2_print("second line");
        }).join();
        DBG2_print("first line");
    });
    EXPECT_NE(inTurn.find(" second.cpp:22:second - second line\n"), std::string::npos) << inTurn;
    EXPECT_NE(inTurn.find(" first.cpp:11:first - first line\n"), std::string::npos) << inTurn;

    constexpr int n = 2000;
    constexpr int queued = 500; // fits the queue, so none is dropped
    const std::string out = captureStdout([] {
        std::thread a([] { logFromA(n); });
        std::thread b([] { logFromB(n); });
        std::thread audio([] { logFromAudio(queued); });
        a.join();
        b.join();
        audio.join();
        taplo_log::flush();
    });

    // The print turn's own notices stand on lines of their own.
    const std::regex turnNotice("^(no output, lock is on, retry|sleeping|WARNING, debug printing failed after 15 attempts, forced print lock off)$");
    const std::map<std::string, std::string> functionOf = {{"a", "logFromA"}, {"b", "logFromB"}, {"audio", "logFromAudio"}};
    std::map<std::string, int> next;
    const std::regex line(R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} test_logging\.cpp:(\d+):(\w+) - from-(\w+) (\d+) at (\d+)$)");
    std::istringstream lines(out);
    std::string text;
    while (std::getline(lines, text))
    {
        std::smatch m;
        if (std::regex_match(text, turnNotice))
            continue;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        const std::string who = m[3];
        EXPECT_EQ(m[2], functionOf.at(who)) << text;
        EXPECT_EQ(m[1], m[5]) << text;
        // Every thread's lines come out whole and in their own order.
        EXPECT_EQ(std::stoi(m[4]), next[who]++) << text;
    }
    EXPECT_EQ(next["a"], n);
    EXPECT_EQ(next["b"], n);
    EXPECT_EQ(next["audio"], queued);
}

// A thread's queued lines come out before the lines it writes itself later, in
// the same format; a queued message is cut like any other.
TEST(LoggingThreads, QueuedLinesKeepFormatAndOrder)
{
    const std::string longer(3000, 'q');
    const std::string out = captureStdout([&] {
        std::thread t([&] {
            {
                const taplo_log::RealtimeScope realtime;
                DBG2("queued %d", 1);
                DBG2("%s", longer.c_str());
                setLogLocation(nullptr, __FILE__, __LINE__);
                DBG2_print("no location");
            }
            DBG2("written %d", 2);
        });
        t.join();
        taplo_log::flush();
    });
    const std::regex expected(R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} test_logging\.cpp:\d+:operator\(\) - queued 1\n)"
                              R"(\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} test_logging\.cpp:\d+:operator\(\) - q{2046}\n)"
                              R"(error in DBG2\n)"
                              R"(\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} test_logging\.cpp:\d+:operator\(\) - written 2\n$)");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

// Standard output is a pipe that nobody reads while the audio thread plays
// notes that map to no slot, each of which logs a line: the blocks keep coming.
// Once the pipe is read, the queued lines come out, and the count of the lines
// that did not fit.
TEST(LoggingThreads, UnreadStandardOutputNeverStallsTheAudioThread)
{
    taplo_test::TempDir settings;
    PropertyProxy::setSettingsFolderOverride(settings.path());
    std::unique_ptr<OzmiTaploAudioProcessor> processor(static_cast<OzmiTaploAudioProcessor*>(createPluginFilter()));
    struct PlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm(120.0);
            return info;
        }
    } playHead;
    processor->setPlayHead(&playHead);
    constexpr int blockSize = 64;
    processor->setRateAndBufferSizeDetails(44100.0, blockSize);
    processor->prepareToPlay(44100.0, blockSize);
    const auto droppedBefore = taplo_log::droppedLines();

    taplo_log::flush();
    std::fflush(stdout);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096); // fills after a few dozen lines
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);

    // Notes 12 to 23 map to no slot in any kit.
    constexpr int blocks = 3000;
    std::atomic<int> rendered { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 12 + i % 12, 1.0f), 0);
            processor->processBlock(buffer, midi);
            rendered.fetch_add(1);
        }
    });
    // Deadlock catcher only: the blocks take well under a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (rendered.load() < blocks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int renderedInTime = rendered.load();

    // Now read the pipe, write out what is queued and put standard output back.
    std::string out;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof(chunk))) > 0;)
            out.append(chunk, static_cast<size_t>(n));
    });
    audio.join();
    taplo_log::flush();
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(pipeEnds[1]);
    reader.join();
    ::close(pipeEnds[0]);
    processor->releaseResources();
    processor.reset();
    PropertyProxy::setSettingsFolderOverride({});

    EXPECT_EQ(renderedInTime, blocks) << "the audio thread stalled";

    std::istringstream lines(out);
    std::string text;
    int written = 0;
    unsigned long long reported = 0;
    const std::regex noteLine(R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} PevraSynthesizer\.cpp:\d+:onNoteOn - skip starting since no slot is found for note (1[2-9]|2[0-3])$)");
    const std::regex droppedLine(R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{2} debug\.cpp:\d+:\w+ - WARNING, (\d+) log lines dropped, the log queue was full$)");
    while (std::getline(lines, text))
    {
        std::smatch m;
        if (std::regex_match(text, noteLine))
            ++written;
        else if (std::regex_match(text, m, droppedLine))
            reported += std::stoull(m[1]);
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, blocks);
    // Every line is written or counted (queued lines of other threads may add to the count).
    EXPECT_GE(reported, static_cast<unsigned long long>(blocks - written));
    EXPECT_EQ(taplo_log::droppedLines() - droppedBefore, reported);
}
