/*
 * Checks how the asset readers treat paths that are not ordinary files, and how a plain file is
 * opened and read as raw bytes. A table gives several readers one call shape, so a single loop can
 * run them over a FIFO and a folder and then look in the shared log for the reason they gave. A
 * second test opens a small file directly and reads a value from it through ByteSource.
 */
#include "assets/ByteSource.h"

#include "assets/ASE.h"
#include "assets/KBQ.h"
#include "assets/KBX.h"
#include "assets/Parser.h"
#include "assets/Read3DC.h"
#include "foundation/Log.h"
#include "support/Fifo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace
{

bool Logged(const std::string& text)
{
    // Searches whatever lines the log holds now, so a caller clears the log first; otherwise a
    // message left by an earlier read could match.
    for (int32_t i = 0; i < LogLineCount(); ++i)
    {
        if (LogLine(i).find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST(ByteSourceTest, EveryReaderRefusesWhatIsNotARegularFileWithoutWaiting)
{
    // A FIFO would hold a blocking open until a writer came; a folder opens but reads as nothing.
    struct Reader
    {
        const char* extension;
        // For the surface readers, true means that the read reported success or left a surface
        // behind, so one EXPECT_FALSE rules out both.
        std::function<bool(const std::wstring&)> read;
    };
    const Reader readers[] = {
        {".kbx",
         [](const std::wstring& path)
         {
             Ptr<Surface> s;
             return ReadKBX(path.c_str(), s) || s;
         }},
        {".kbq",
         [](const std::wstring& path)
         {
             Ptr<SkinnedSurface> s;
             return ReadKBQ(path.c_str(), s) || s;
         }},
        {".3dc",
         [](const std::wstring& path)
         {
             Ptr<Surface> s;
             return Read3DC(path.c_str(), s) || s;
         }},
        {".ase",
         [](const std::wstring& path)
         {
             Ptr<Surface> s;
             return ReadASE(path.c_str(), s) || s;
         }},
        {".ass",
         [](const std::wstring& path)
         {
             Ptr<SkinnedSurface> s;
             return ReadASE(path.c_str(), s) || s;
         }},
        {".def", [](const std::wstring& path) { return Parser(path.c_str()).IsOpen(); }},
    };
    TempDir dir;
    for (const Reader& reader : readers)
    {
        const std::string fifo = dir.File(std::string("pipe") + reader.extension);
        const std::string folder = dir.File(std::string("folder") + reader.extension);
        const ScopedFifo pipe(fifo);
        ASSERT_TRUE(pipe.Made());
        std::filesystem::create_directory(folder);
        for (const std::string& path : {fifo, folder})
        {
            LogClear();
            EXPECT_FALSE(reader.read(Wide(path))) << path;
            EXPECT_TRUE(Logged("<" + path + "> is not a regular file")) << path;
        }
    }
}

TEST(ByteSourceTest, RegularFileOpensAndReadsToItsEnd)
{
    TempDir dir;
    WriteFileBytes(dir.File("four"), {1, 2, 3, 4});
    const FileHandle file = OpenRegularFile(dir.File("four").c_str(), L"four");
    ASSERT_TRUE(file);
    ByteSource in(file.get());
    EXPECT_EQ(in.Remaining(), 4u);
    int32_t value = 0;
    EXPECT_TRUE(in.ReadValue(value));
    // The first byte in the file is the lowest one: 1 + 2 * 256 + 3 * 65536 + 4 * 16777216.
    EXPECT_EQ(value, 0x04030201);
    EXPECT_FALSE(OpenRegularFile(dir.File("missing").c_str(), L"missing"));
}
