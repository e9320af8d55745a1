#pragma once

#include <cstdio>

/// Splits a keyword text file into tokens: words, quoted strings and the braces `{` `}`.
///
/// A newline or `;` ends a line, `#` starts a comment that runs to the end of its line, and every
/// character of code 32 or less (carriage return included) is a blank. The token just read lies in one
/// buffer shared by all parsers (Token()); it stays valid until the next GetToken of any parser and
/// while at least one parser exists. Not thread safe: one file at a time, on the thread that loads.
class Parser
{
public:
    /// Size of the shared token buffer (bytes); the longest token is one less.
    static constexpr int TokenSize = 1024;
    /// Longest name kept for messages and longest dir + path that is tried (characters).
    static constexpr int MaxName = 259;

    /// Opens path as given, else dir followed directly by path; dir may be null. Logs when neither opens;
    /// the parser then exists without a file and every read returns false.
    Parser(const wchar_t* path, const wchar_t* dir = nullptr);
    virtual ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Reads the next token into the shared buffer. acrossLines false keeps the read on the current line
    /// and returns false at its end. True when a token was read.
    virtual bool GetToken(bool acrossLines);
    /// Moves to the first character of the next token and leaves it in current.
    virtual bool SkipBlanks(bool acrossLines);

    /// The last token read, zero terminated ("" while no parser exists).
    static const char* Token();
    /// The last token as a number, by the standard text-to-double conversion (a word that is no number
    /// gives 0). A number that is not finite ("nan", "inf", "1e999") is refused: false, a log line naming
    /// the file and the line, and value left as it was.
    bool TokenNumber(double& value) const;

    bool IsOpen() const { return file != nullptr; }
    /// Newlines passed so far.
    int GetLine() const { return line; }

private:
    int ReadChar();
    bool SkipComment(bool acrossLines);
    bool ReadQuoted();
    bool ReadWord();
    bool StoreChar(int& length, int c);
    bool Open(const wchar_t* path);

    wchar_t name[MaxName + 1] = {}; ///< path as given to the constructor, for messages
    std::FILE* file = nullptr;      ///< open file, or null
    int line = 0;                   ///< newlines passed
    int current = EOF;              ///< last character read (0-255) or EOF
    bool pending = false;           ///< current ended the last token and is not yet examined

    static char* ParserToken; ///< shared token buffer of TokenSize bytes, lives with the parsers
    static int instances;     ///< parsers alive, owners of ParserToken
};
