/*
 * Gives tests a scratch directory whose lifetime is that of a TempDir object, and small helpers
 * for files, the log and strings.
 */
#include "support/TempDir.h"

#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "impactbench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path = std::string(name.data()) + "/";
}

TempDir::~TempDir()
{
    std::error_code error;
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor.
    std::filesystem::remove_all(path, error);
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    // An empty vector may have a null data pointer, so fwrite is skipped for it. The result is
    // checked after fclose, so a failed write leaves no open file.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    ASSERT_TRUE(written) << path;
}

std::wstring Wide(const std::string& narrow)
{
    return std::wstring(narrow.begin(), narrow.end());
}

std::string LastLogLine()
{
    const int32_t n = LogLineCount();
    return n > 0 ? LogLine(n - 1) : std::string();
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first, as the subtraction would wrap around for a shorter text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
