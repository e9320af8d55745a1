#include "assets/Parser.h"

#include "assets/ByteSource.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>

char* Parser::ParserToken = nullptr;
int Parser::instances = 0;

Parser::Parser(const wchar_t* path, const wchar_t* dir)
{
    // The buffer belongs to all parsers together: made with the first, freed with the last.
    ++instances;
    if (ParserToken == nullptr)
        ParserToken = new (std::nothrow) char[TokenSize]();
    try
    {
        if (path == nullptr)
            path = L"";
        std::wcsncpy(name, path, MaxName);
        name[MaxName] = L'\0';
        if (Open(path))
            return;
        if (dir != nullptr)
        {
            // Plain concatenation, as the callers pass a directory ending in a separator. A longer name
            // is not cut down: the cut name could open some other file.
            const std::wstring joined = std::wstring(dir) + path;
            if (joined.size() <= static_cast<size_t>(MaxName) && Open(joined.c_str()))
                return;
        }
        LogPrintf(L"... Parser::Parser file <%ls> not found", name);
    }
    catch (...)
    {
        if (file != nullptr)
            std::fclose(file);
        file = nullptr;
        LogFailure(L"Parser::Parser");
    }
}

Parser::~Parser()
{
    if (file != nullptr)
        std::fclose(file);
    if (--instances == 0)
    {
        delete[] ParserToken;
        ParserToken = nullptr;
    }
}

const char* Parser::Token()
{
    return ParserToken != nullptr ? ParserToken : "";
}

bool Parser::TokenNumber(double& value) const
{
    const double number = std::strtod(Token(), nullptr);
    if (std::isfinite(number))
    {
        value = number;
        return true;
    }
    // The word as plain ASCII and short, so that any byte in it can be printed.
    char shown[41] = {};
    const char* token = Token();
    for (size_t i = 0; i + 1 < sizeof shown && token[i]; ++i)
        shown[i] = token[i] > ' ' && token[i] < 127 ? token[i] : '?';
    LogPrintf(L"... Parser::Number <%s> on line %d is not finite <%ls>", shown, line + 1, name);
    return false;
}

bool Parser::Open(const wchar_t* path)
{
    if (path[0] == L'\0')
        return false;
    // Data names are written with either separator; the file system takes '/'.
    std::wstring wide(path);
    for (wchar_t& c : wide)
        if (c == L'\\')
            c = L'/';
    // UTF-8 takes at most four bytes per character.
    std::string narrow(4 * wide.size() + 1, '\0');
    if (WideToMultiByte(narrow.data(), wide.c_str(), static_cast<int32_t>(narrow.size())) == nullptr)
        return false;
    file = OpenRegularFile(narrow.c_str(), path).release();
    return file != nullptr;
}

int Parser::ReadChar()
{
    // The file is read in binary; a carriage return right before a newline is dropped, as a text-mode
    // stream would, so that a CRLF pair inside quotes is one newline. A lone one stays a blank.
    int c = std::fgetc(file);
    if (c == '\r')
    {
        const int next = std::fgetc(file);
        if (next == '\n')
            return next;
        if (next != EOF)
            std::ungetc(next, file);
    }
    return c;
}

bool Parser::SkipBlanks(bool acrossLines)
{
    try
    {
        if (file == nullptr)
            return false;
        for (;;)
        {
            if (pending)
                pending = false;
            else
                current = ReadChar();
            if (current > ' ' && current != ';')
                return true;
            if (current == '\n')
                ++line;
            if (current == EOF)
            {
                if (!acrossLines)
                    LogPrintf(L"... Parser::Line %d is incomplete <%ls>", line, name);
                return false;
            }
            // ';' ends a line like a newline but is not counted as one.
            if (!acrossLines && (current == '\n' || current == ';'))
                return false;
        }
    }
    catch (...)
    {
        LogFailure(L"Parser::SkipBlanks");
        return false;
    }
}

bool Parser::SkipComment(bool acrossLines)
{
    while (current == '#')
    {
        do
        {
            current = ReadChar();
            if (current == EOF)
                return false;
        } while (current != '\n');
        ++line;
        if (!acrossLines)
            return false; // the comment ended the line
        if (!SkipBlanks(acrossLines))
            return false;
    }
    return true;
}

bool Parser::StoreChar(int& length, int c)
{
    ParserToken[length++] = static_cast<char>(c);
    if (length < TokenSize)
        return true;
    ParserToken[TokenSize - 1] = '\0';
    LogPrintf(L"... Parser::Token too large on line %d <%ls>", line, name);
    return false;
}

bool Parser::ReadQuoted()
{
    // Everything up to the closing quote belongs to the token; its newlines are not counted.
    int length = 0;
    for (;;)
    {
        const int c = ReadChar();
        if (c == EOF)
            return false;
        if (c == '"')
            break;
        if (!StoreChar(length, c))
            return false;
    }
    ParserToken[length] = '\0';
    current = ReadChar();
    pending = true;
    return true;
}

bool Parser::ReadWord()
{
    int length = 0;
    do
    {
        if (!StoreChar(length, current))
            return false;
        current = ReadChar();
    } while (current > ' ' && current != ';' && current != '{' && current != '}');
    // The character that ended the word (end of file included) is examined by the next read, so the
    // last word of a file without a final newline is still delivered.
    ParserToken[length] = '\0';
    pending = true;
    return true;
}

bool Parser::GetToken(bool acrossLines)
{
    try
    {
        if (file == nullptr || ParserToken == nullptr)
            return false;
        if (!SkipBlanks(acrossLines))
            return false;
        if (!SkipComment(acrossLines))
            return false;
        if (current == '"')
            return ReadQuoted();
        if (current == '{' || current == '}')
        {
            ParserToken[0] = static_cast<char>(current);
            ParserToken[1] = '\0';
            return true;
        }
        return ReadWord();
    }
    catch (...)
    {
        LogFailure(L"Parser::GetToken");
        return false;
    }
}
