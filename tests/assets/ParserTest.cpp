/*
 * Feeds small text files to the parser and compares the tokens, line numbers and log messages with
 * the expected ones. The fixture clears the log, writes the content to a temporary directory and
 * replays a script of read modes, so that a whole file fits in one table row. A read either
 * crosses line ends or stays on the current line, and several tests settle which failed reads are
 * silent and which log a message. Tokens land in one buffer shared by the parsers, so text that
 * must outlast the next read has to be copied.
 */
#include "assets/Parser.h"

#include "foundation/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Stands for a failed read, which must differ from an empty token: two quotes with nothing between
// them are a successful read of "".
const std::string NoToken = "<false>";

class ParserTest : public ::testing::Test
{
protected:
    // The log is shared by the whole program, so lines from earlier tests would otherwise turn up
    // in Messages.
    void SetUp() override { LogClear(); }

    std::wstring Write(const std::string& content, const std::string& fileName = "file.txt")
    {
        const std::string path = temp.File(fileName);
        // Binary mode keeps "\r\n" and "\n" exactly as given. The stream is a temporary that
        // closes at the end of the statement, so the content is on disk before a parser opens it.
        std::ofstream(path, std::ios::binary) << content;
        return fs::path(path).wstring();
    }

    /// Reads with the acrossLines flags of script ('T' true, 'F' false) and returns each result: the token,
    /// or NoToken for a false read.
    std::vector<std::string> Read(const std::string& content, const std::string& script)
    {
        Parser parser(Write(content).c_str());
        std::vector<std::string> results;
        // A false read does not stop the script, since reading on after the end of a line is part
        // of what is tested. Each token is copied into a string before the next read overwrites
        // the buffer.
        for (const char flag : script)
            results.push_back(parser.GetToken(flag == 'T') ? Parser::Token() : NoToken);
        return results;
    }

    /// The messages logged since the test began, without their time and number prefix.
    static std::vector<std::string> Messages()
    {
        std::vector<std::string> messages;
        for (int32_t i = 0; i < LogLineCount(); ++i)
        {
            const std::string line = LogLine(i);
            // Cuts after the first ": " so that later ones stay in the message; a line without one
            // is kept whole.
            const size_t start = line.find(": ");
            messages.push_back(start == std::string::npos ? line : line.substr(start + 2));
        }
        return messages;
    }

    static std::string Narrow(const std::wstring& wide) { return fs::path(wide).string(); }

    TempDir temp;
};

// The script and the expected results run in step, one result for each flag.
struct ReadCase
{
    const char* what;
    std::string content;
    std::string script;
    std::vector<std::string> expected;
};

TEST_F(ParserTest, TokenRules)
{
    // In the keyword case the script TFFTF reads "*mass" and "12.5", then the third read meets the
    // newline and fails, and the fourth may cross lines and finds "*shader".
    const std::vector<ReadCase> cases = {
        {"empty file", "", "T", {NoToken}},
        {"blanks and comments only", " \t\n# note\n  # more\n\n", "TT", {NoToken, NoToken}},
        {"keyword, value, end of line, next keyword",
         "*mass 12.5\n*shader x\n",
         "TFFTF",
         {"*mass", "12.5", NoToken, "*shader", "x"}},
        {"quoted words are one token", "\"two words\" next\n", "TF", {"two words", "next"}},
        {"quotes keep blanks, newlines, ;, # and braces", "\"a\nb;c#d{e}\" z\n", "TF", {"a\nb;c#d{e}", "z"}},
        {"two quotes give an empty token", "\"\" x\n", "TF", {"", "x"}},
        {"quote ends the token; what follows is the next one", "\"a\"b\n", "TF", {"a", "b"}},
        {"brace after a word", "block{\n}\n", "TFT", {"block", "{", "}"}},
        {"braces on their own and before a word", "{}x\n", "TFF", {"{", "}", "x"}},
        {"# inside a word or quotes is ordinary", "a#b \"#c\"\n", "TF", {"a#b", "#c"}},
        {"comment line between keyword lines",
         "one 1\n# skipped\ntwo 2\n",
         "TFFTF",
         {"one", "1", NoToken, "two", "2"}},
        {"comment after the values ends the line",
         "one 1 # note\ntwo\n",
         "TFFT",
         {"one", "1", NoToken, "two"}},
        {"comment at the start of a same-line read", "one # note\ntwo\n", "TFT", {"one", NoToken, "two"}},
        {"semicolon across lines", "a;b\n", "TT", {"a", "b"}},
        {"semicolon ends the line", "a;b\n", "TFT", {"a", NoToken, "b"}},
        {"CRLF line ends",
         "*mass 1\r\n*size 2 3\r\n",
         "TFFTFFF",
         {"*mass", "1", NoToken, "*size", "2", "3", NoToken}},
        {"CRLF inside quotes is one newline", "\"x\r\ny\"\r\n", "TT", {"x\ny", NoToken}},
        {"a lone carriage return is a blank", "a\rb\n", "TF", {"a", "b"}},
        {"bytes above 127 are token characters", "\xC3\xA9t\xC3\xA9 x\n", "TF", {"\xC3\xA9t\xC3\xA9", "x"}},
        {"last word without a final newline", "*mass 12", "TFT", {"*mass", "12", NoToken}},
        {"last brace without a final newline", "a {", "TF", {"a", "{"}},
        {"unterminated quote", "\"abc", "T", {NoToken}},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(Read(c.content, c.script), c.expected) << c.what;
    // No case may log anything, not even the unterminated quote. The streamed Messages().front()
    // is evaluated only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(ParserTest, CountsLines)
{
    // Newlines in comments and after words count; those inside quotes and ';' do not.
    Parser parser(Write("a\n# c\n\"q\nq\" b;c\nd").c_str());
    std::vector<int> lines;
    while (parser.GetToken(true))
        lines.push_back(parser.GetLine());
    EXPECT_EQ(lines, (std::vector<int>{0, 2, 2, 2, 3}));
}

TEST_F(ParserTest, EndOfFileOnALine)
{
    const std::wstring path = Write("*mass\n");
    Parser parser(path.c_str());
    ASSERT_TRUE(parser.GetToken(true));
    EXPECT_FALSE(parser.GetToken(false)); // end of line: no message
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(parser.GetToken(true)); // end of file while reading across lines: no message
    EXPECT_TRUE(Messages().empty());
    // The file has ended where a value on the same line was asked for, and this is reported. The
    // line is 1 because the newline after "*mass" has been counted.
    EXPECT_FALSE(parser.GetToken(false));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"... Parser::Line 1 is incomplete <" + Narrow(path) + ">"});
}

TEST_F(ParserTest, FinalWordWithoutNewline)
{
    // Files saved without a final newline keep their last value; the read after it reports the end.
    const std::wstring path = Write("*count 3");
    Parser parser(path.c_str());
    ASSERT_TRUE(parser.GetToken(true));
    ASSERT_TRUE(parser.GetToken(false));
    EXPECT_STREQ(Parser::Token(), "3");
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(parser.GetToken(false));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"... Parser::Line 0 is incomplete <" + Narrow(path) + ">"});
}

TEST_F(ParserTest, TokenSizeLimit)
{
    // The terminating zero takes one element, leaving TokenSize - 1 characters. Surrounding quotes
    // do not count towards the limit, as the second case shows.
    const std::string longest(Parser::TokenSize - 1, 'w');
    const std::string tooLong(Parser::TokenSize, 'w');
    struct SizeCase
    {
        std::string content;
        bool delivered;
    };
    const std::vector<SizeCase> cases = {
        {longest + "\n", true},         {"\"" + longest + "\"\n", true},    {longest, true},
        {"\n" + tooLong + "\n", false}, {"\n\"" + tooLong + "\"\n", false}, {"\n" + tooLong, false},
    };
    for (const SizeCase& c : cases)
    {
        // The cases share one test, so the log has to be emptied between them as well.
        LogClear();
        const std::wstring path = Write(c.content);
        Parser parser(path.c_str());
        if (c.delivered)
        {
            ASSERT_TRUE(parser.GetToken(true));
            EXPECT_EQ(std::string(Parser::Token()), longest);
            EXPECT_TRUE(Messages().empty());
        }
        else
        {
            EXPECT_FALSE(parser.GetToken(true));
            EXPECT_EQ(Messages(), std::vector<std::string>{"... Parser::Token too large on line 1 <" +
                                                           Narrow(path) + ">"});
        }
    }
}

TEST_F(ParserTest, FileNotFound)
{
    // The constructor logs the one message; later reads on the unopened parser return false and
    // add nothing.
    Parser parser(L"no-such-dir/none.def");
    EXPECT_FALSE(parser.IsOpen());
    EXPECT_FALSE(parser.GetToken(true));
    EXPECT_FALSE(parser.GetToken(false));
    EXPECT_FALSE(parser.SkipBlanks(true));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"... Parser::Parser file <no-such-dir/none.def> not found"});
}

TEST_F(ParserTest, OpensRelativeToDirectoryWithEitherSeparator)
{
    // An output stream does not create directories, so this must come before Write.
    fs::create_directories(temp.File("sub"));
    Write("inside\n", "sub/file.def");
    const std::wstring base = fs::path(temp.Path()).wstring();
    for (const wchar_t* name : {L"sub/file.def", L"sub\\file.def"})
    {
        Parser parser(name, base.c_str());
        ASSERT_TRUE(parser.GetToken(true)) << fs::path(name).string();
        EXPECT_STREQ(Parser::Token(), "inside");
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ParserTest, TokenBufferIsSharedAndLivesWithTheParsers)
{
    {
        // The two files need different names, because a second Write to the default name would
        // replace the first content.
        Parser first(Write("alpha\n", "a.txt").c_str());
        Parser second(Write("beta\n", "b.txt").c_str());
        ASSERT_TRUE(first.GetToken(true));
        // Keeps the pointer instead of a copy, to show that a read by another parser changes text
        // obtained earlier.
        const char* seen = Parser::Token();
        EXPECT_STREQ(seen, "alpha");
        ASSERT_TRUE(second.GetToken(true));
        EXPECT_STREQ(seen, "beta"); // one buffer for every parser
    }
    // With no parser left, Token gives an empty string, not null, so it can still be compared.
    EXPECT_STREQ(Parser::Token(), ""); // released with the last parser
}
} // namespace
