/*
 * Loads shared libraries at run time, looks up exported functions by name and checks how failures
 * are reported. A lookup gives null when no library is loaded or the name is not exported, and the
 * error text tells a good lookup from a failed one.
 */
#include "platform/LibraryLoader.h"

#include "renderer/Renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(LibraryLoaderTest, MissingLibraryFailsWithAReason)
{
    LibraryLoader library;
    EXPECT_FALSE(library.Load("libimpactbench-no-such-library.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.Error().find("libimpactbench-no-such-library.so"), std::string::npos)
        << library.Error();
    EXPECT_EQ(library.FindSymbol("cos"), nullptr);
    EXPECT_FALSE(library.Load(nullptr));
    EXPECT_FALSE(library.Load(""));
}

TEST(LibraryLoaderTest, FindsExportsAndReportsMissingOnes)
{
    LibraryLoader library;
    ASSERT_TRUE(library.Load("libm.so.6")) << library.Error();
    using Cosine = double (*)(double);
    // The cast is unchecked, so the pointer type must match the exported function's real
    // signature.
    const auto cosine = reinterpret_cast<Cosine>(library.FindSymbol("cos"));
    ASSERT_NE(cosine, nullptr) << library.Error();
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(library.Error().empty());
    EXPECT_EQ(library.FindSymbol("impactbench_no_such_symbol"), nullptr);
    EXPECT_FALSE(library.Error().empty());
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    // The same name resolved above; after Unload it gives null again, and the earlier cosine
    // pointer must no longer be called.
    EXPECT_EQ(library.FindSymbol("cos"), nullptr);
}

TEST(LibraryLoaderTest, RendererLibraryHandsOutOneRenderer)
{
    const std::string path = std::string(TEST_BINARY_DIR) + "/bin/libscenepaint.so";
    // The renderer library is a separate build product, so its absence skips the test.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the renderer library is not built";
    LibraryLoader library;
    ASSERT_TRUE(library.Load(path.c_str())) << library.Error();
    const auto getRefAPI = reinterpret_cast<GetRefAPIFunction>(library.FindSymbol(GetRefAPIName));
    ASSERT_NE(getRefAPI, nullptr) << library.Error();
    Renderer* renderer = getRefAPI();
    ASSERT_NE(renderer, nullptr);
    // Repeated calls return the same pointer, so callers share one renderer.
    EXPECT_EQ(getRefAPI(), renderer);
    EXPECT_FALSE(renderer->IsReady());
}
