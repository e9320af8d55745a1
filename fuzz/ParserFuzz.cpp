// Feeds arbitrary bytes to the keyword tokenizer. The first byte picks the pattern of same-line and
// across-line reads; the rest is the file. Every read must end, every token must fit its buffer, and the
// number of reads is bounded by the file size (each read consumes input or ends the file).
#include "SurfaceChecks.h"
#include "assets/Parser.h"

#include "foundation/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
const std::wstring& ScratchPath()
{
    static const std::wstring path = L"/tmp/parser-fuzz-" + std::to_wstring(getpid()) + L".txt";
    return path;
}

void WriteFile(const std::wstring& path, const uint8_t* data, size_t size)
{
    const std::string narrow(path.begin(), path.end());
    std::FILE* file = std::fopen(narrow.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned pattern = data[0];
    WriteFile(ScratchPath(), data + 1, size - 1);

    Parser parser(ScratchPath().c_str());
    if (!parser.IsOpen())
        std::abort();
    const size_t maxReads = 2 * size + 8;
    bool lastFailed = false;
    for (size_t reads = 0;; ++reads)
    {
        if (reads > maxReads)
            std::abort(); // a read that neither consumes input nor reports the end
        // After a failed same-line read the next one goes across lines, as every reader does.
        const bool acrossLines = lastFailed || ((pattern >> (reads % 8)) & 1u) != 0;
        const bool ok = parser.GetToken(acrossLines);
        if (!ok && acrossLines)
            break;
        if (ok && std::strlen(Parser::Token()) >= static_cast<size_t>(Parser::TokenSize))
            std::abort();
        lastFailed = !ok;
    }
    KeepLogBounded();
    return 0;
}
