/*
 * Checks the log from the outside: what LogPrintf stores, what WriteLog and OpenLogFile put into a
 * file, and how failures and text conversion behave. The log is one state shared by the whole
 * process, so the fixture empties it around each test and line numbers start at 1 again. Stored
 * lines are read back with LogLine, files through a temporary directory; where the time or date is
 * part of the text, it is compared with a pattern.
 */
#include "foundation/Log.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace
{

// Patterns for Matches: '#' stands for one digit.
const std::string timeStamp = "##:##:##.###";
const std::string header = "----------------\ndate: ##.##.####\n----------------\n\n";

bool Matches(const std::string& text, const std::string& pattern)
{
    // Equal lengths make this a match of the whole text and keep pattern[i] in range below.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '#' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

/// The number a line carries in its prefix.
int LineNumber(const std::string& line)
{
    // A time stamp of 12 characters and one space come first, so the number is in characters 13 to
    // 17, and stoi skips its padding. In "12:00:00.000     7: x" that gives 7. Numbers above 99999
    // would be cut.
    return std::stoi(line.substr(13, 5));
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { LogClear(); }
    void TearDown() override { LogClear(); }
};

TEST_F(LogTest, PrefixCarriesTimeAndRightAlignedNumber)
{
    for (int i = 1; i <= 5; ++i)
        LogPrintf(L"line %d", i);
    ASSERT_EQ(LogLineCount(), 5);
    EXPECT_TRUE(Matches(LogLine(0), timeStamp + "     1: line 1")) << LogLine(0);
    EXPECT_TRUE(Matches(LogLine(4), timeStamp + "     5: line 5")) << LogLine(4);
    EXPECT_EQ(LogLine(5), "");
}

// The limit counts characters, not bytes, and includes the 20 characters of the prefix. That
// leaves 491 of the 600 message characters: 'a' gives 20 + 491 = 511 bytes, the three-byte
// character 20 + 491 * 3 = 1493.
TEST_F(LogTest, LongMessagesAreCutToTheBuffer)
{
    // Each character of the message takes 1 to 4 bytes in UTF-8; the line is cut at 511 characters.
    struct Case
    {
        wchar_t character;
        size_t bytes;
    };
    // 0x1F600 does not fit in 16 bits, so the last case needs a 32-bit wchar_t.
    const Case cases[] = {{L'a', 1}, {L'\u00e9', 2}, {L'\u20ac', 3}, {static_cast<wchar_t>(0x1F600), 4}};
    for (const Case& c : cases)
    {
        LogClear();
        const std::wstring message(600, c.character);
        LogPrintf(L"%ls", message.c_str());
        const std::string line = LogLine(0);
        const size_t prefix = 20;
        EXPECT_EQ(line.size(), prefix + (511 - prefix) * c.bytes) << "bytes per character " << c.bytes;
    }
}

TEST_F(LogTest, PercentSignsReachTheFileUnchanged)
{
    TempDir dir;
    // %% in the format becomes one percent sign, while the argument's %d and %s must stay as they
    // are. They would not if the finished line went through a format function a second time.
    LogPrintf(L"100%% of %ls", L"50%d %s");
    ASSERT_TRUE(WriteLog(dir.File("test.log").c_str()));
    const std::string text = ReadFileText(dir.File("test.log"));
    EXPECT_TRUE(Matches(text, header + timeStamp + "     1: 100% of 50%d %s\n\n")) << text;
}

TEST_F(LogTest, EmptyLogWritesHeaderAndOneEmptyLine)
{
    TempDir dir;
    ASSERT_TRUE(WriteLog(dir.File("empty.log").c_str()));
    const std::string text = ReadFileText(dir.File("empty.log"));
    EXPECT_TRUE(Matches(text, header + "\n")) << text;
}

TEST_F(LogTest, WritingEmptiesTheLogAndNumberingRestarts)
{
    TempDir dir;
    LogPrintf(L"first");
    LogPrintf(L"second");
    ASSERT_TRUE(WriteLog(dir.File("a.log").c_str()));
    EXPECT_EQ(LogLineCount(), 0);
    const std::string text = ReadFileText(dir.File("a.log"));
    EXPECT_TRUE(Matches(text, header + timeStamp + "     1: first\n" + timeStamp + "     2: second\n\n"))
        << text;
    LogPrintf(L"again");
    EXPECT_EQ(LineNumber(LogLine(0)), 1);
}

TEST_F(LogTest, UnwritablePathKeepsTheLines)
{
    TempDir dir;
    LogPrintf(L"kept");
    // The directory "missing" does not exist, so the file cannot be created. The lines must
    // survive that, or a failed write would lose them.
    EXPECT_FALSE(WriteLog(dir.File("missing/test.log").c_str()));
    ASSERT_EQ(LogLineCount(), 1);
    EXPECT_NE(LogLine(0).find("kept"), std::string::npos);
}

// Taking a number and appending the line must be one step for all threads. Otherwise number 8
// could land before number 7, and index i would no longer hold number i + 1.
TEST_F(LogTest, TwoThreadsKeepNumbersInAppendOrder)
{
    auto writer = [](const wchar_t* name)
    {
        for (int i = 0; i < 1000; ++i)
            LogPrintf(L"%ls %d", name, i);
    };
    std::thread a(writer, L"a");
    std::thread b(writer, L"b");
    a.join();
    b.join();
    ASSERT_EQ(LogLineCount(), 2000);
    int next[2] = {0, 0};
    for (int i = 0; i < 2000; ++i)
    {
        const std::string line = LogLine(i);
        ASSERT_EQ(LineNumber(line), i + 1);
        // Each thread's lines appear in the order it wrote them.
        const std::string message = line.substr(20);
        // A message looks like "a 17": the thread's name, a space, then the count from index 2.
        const int thread = message[0] == 'a' ? 0 : 1;
        ASSERT_EQ(std::stoi(message.substr(2)), next[thread]++) << line;
    }
    EXPECT_EQ(next[0], 1000);
    EXPECT_EQ(next[1], 1000);
}

TEST_F(LogTest, AnOpenedLogFileHoldsEveryLineAsItIsWritten)
{
    TempDir dir;
    const std::string path = dir.File("test.log");
    LogPrintf(L"before");
    ASSERT_TRUE(OpenLogFile(path.c_str()));
    // Read while the file is still open, as after a kill: the lines so far are there, flushed.
    EXPECT_TRUE(Matches(ReadFileText(path), header + timeStamp + "     1: before\n")) << ReadFileText(path);
    LogPrintf(L"after %d%%", 5);
    EXPECT_TRUE(Matches(ReadFileText(path),
                        header + timeStamp + "     1: before\n" + timeStamp + "     2: after 5%\n"))
        << ReadFileText(path);

    // Completing it gives the same file as a log written once at the end.
    ASSERT_TRUE(WriteLog(path.c_str()));
    EXPECT_TRUE(Matches(ReadFileText(path),
                        header + timeStamp + "     1: before\n" + timeStamp + "     2: after 5%\n\n"))
        << ReadFileText(path);
    EXPECT_EQ(LogLineCount(), 0);
    LogPrintf(L"later");
    EXPECT_EQ(ReadFileText(path).find("later"), std::string::npos) << "the file is closed";
}

TEST_F(LogTest, ALogFileThatCannotBeOpenedChangesNothing)
{
    TempDir dir;
    const std::string path = dir.File("test.log");
    ASSERT_TRUE(OpenLogFile(path.c_str()));
    EXPECT_FALSE(OpenLogFile(dir.File("missing/test.log").c_str()));
    LogPrintf(L"still here");
    EXPECT_NE(ReadFileText(path).find("still here"), std::string::npos) << "the first file goes on";
}

TEST_F(LogTest, ThreadsAppendingToAnOpenedLogFileKeepEveryLine)
{
    TempDir dir;
    const std::string path = dir.File("test.log");
    ASSERT_TRUE(OpenLogFile(path.c_str()));
    auto writer = []
    {
        for (int i = 0; i < 500; ++i)
            LogPrintf(L"line %d", i);
    };
    std::thread a(writer);
    std::thread b(writer);
    a.join();
    b.join();
    ASSERT_TRUE(WriteLog(path.c_str()));
    const std::string text = ReadFileText(path);
    int lines = 0;
    // Each line holds ": line " once, where its prefix meets the message, so the matches count the
    // lines: 2 * 500.
    for (size_t at = text.find(": line "); at != std::string::npos; at = text.find(": line ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1000);
}

TEST_F(LogTest, NarrowAndWideArgumentsAreStoredAsUtf8)
{
    LogPrintf(L"%s|%ls", "gr\xc3\xbc\xc3\x9f", L"\u00e9t\u00e9");
    EXPECT_EQ(LogLine(0).substr(20), "gr\xc3\xbc\xc3\x9f|\xc3\xa9t\xc3\xa9");
}

TEST_F(LogTest, FailureLineNamesClassAndOperation)
{
    LogFailure(L"Simulation::AddBody");
    EXPECT_EQ(LogLine(0).substr(20), "... Simulation::AddBody failed");
}

// Guarded returns the function's result; an exception ends there, leaves one failure line in the
// log and the fallback is returned. Even a thrown int is caught, so catching std::exception alone
// would not be enough.
TEST_F(LogTest, GuardedReturnsFallbackAndLogsOnlyOnException)
{
    int value = 0;
    EXPECT_EQ(Guarded(L"Thing::Get", -1, [&] { return 42; }), 42);
    EXPECT_EQ(LogLineCount(), 0);
    EXPECT_EQ(Guarded(L"Thing::Get", -1, [&]() -> int { throw std::runtime_error("broken"); }), -1);
    int* none = Guarded(L"Thing::Find", nullptr, [&]() -> int* { throw 3; });
    EXPECT_EQ(none, nullptr);
    // Without a fallback there is nothing to return. What the function did before the throw stays
    // done.
    Guarded(L"Thing::Set",
            [&]
            {
                value = 1;
                throw std::bad_alloc();
            });
    EXPECT_EQ(value, 1);
    ASSERT_EQ(LogLineCount(), 3);
    EXPECT_EQ(LogLine(0).substr(20), "... Thing::Get failed");
    EXPECT_EQ(LogLine(1).substr(20), "... Thing::Find failed");
    EXPECT_EQ(LogLine(2).substr(20), "... Thing::Set failed");
}

TEST_F(LogTest, WideToMultiByteConversions)
{
    char buffer[8] = "garbage";
    EXPECT_EQ(WideToMultiByte(nullptr, L"a", 8, 65001), nullptr);
    EXPECT_EQ(WideToMultiByte(buffer, nullptr, 8, 65001), nullptr);

    // The text takes 1 + 2 + 3 = 6 bytes and the terminator one more, so 7 is the smallest size
    // that fits.
    EXPECT_EQ(WideToMultiByte(buffer, L"a\u00e9\u20ac", 7, 65001), buffer);
    EXPECT_STREQ(buffer, "a\xc3\xa9\xe2\x82\xac");
    // One byte short of the terminator.
    EXPECT_EQ(WideToMultiByte(buffer, L"a\u00e9\u20ac", 6, 65001), nullptr);
    // On failure the buffer holds an empty string, not the part that did fit.
    EXPECT_EQ(buffer[0], 0);

    // Every code page is UTF-8; a lone surrogate is not a character.
    const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(WideToMultiByte(buffer, surrogate, 8, 0), buffer);
    EXPECT_STREQ(buffer, "\xef\xbf\xbd");
}

} // namespace
