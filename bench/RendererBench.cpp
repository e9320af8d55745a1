#include "app/CrashReconstructionScene.h"
#include "app/Interface.h"
#include "app/Panels.h"
#include "app/Shell.h"
#include "foundation/Paths.h"
#include "geometry/Surface.h"
#include "platform/PlatformWindow.h"
#include "renderer/Renderer.h"
#include "support/SceneMeshes.h"
#include "view/Camera.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

// Counting allocator: malloc, calloc, realloc and operator new are replaced for this program, and a call
// is counted while counting is on and its caller's code lies in the renderer library. That tells what
// the library itself allocates during a frame, apart from the driver and the program's own surfaces.
// Sanitizer builds bring their own allocator, so nothing is replaced there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RENDERER_BENCH_COUNTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RENDERER_BENCH_COUNTS 0
#endif
#endif
#ifndef RENDERER_BENCH_COUNTS
#define RENDERER_BENCH_COUNTS 1
#endif

namespace
{

std::atomic<bool> counting{false};
std::atomic<int64_t> libraryAllocations{0};
std::atomic<int64_t> processAllocations{0}; ///< by any caller, the driver's and the program's included
std::atomic<uintptr_t> libraryBegin{0};
std::atomic<uintptr_t> libraryEnd{0};

inline void Note(const void* caller)
{
    if (!counting.load(std::memory_order_relaxed))
        return;
    processAllocations.fetch_add(1, std::memory_order_relaxed);
    const auto address = reinterpret_cast<uintptr_t>(caller);
    if (address >= libraryBegin.load(std::memory_order_relaxed) &&
        address < libraryEnd.load(std::memory_order_relaxed))
        libraryAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

#if RENDERER_BENCH_COUNTS
extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* block, size_t size);
    void __libc_free(void* block);

    void* malloc(size_t size)
    {
        Note(__builtin_return_address(0));
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        Note(__builtin_return_address(0));
        return __libc_calloc(count, size);
    }
    void* realloc(void* block, size_t size)
    {
        Note(__builtin_return_address(0));
        return __libc_realloc(block, size);
    }
    void free(void* block)
    {
        __libc_free(block);
    }
}

namespace
{
void* Allocate(size_t size, const void* caller)
{
    Note(caller);
    void* block = __libc_malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    return block;
}
} // namespace

void* operator new(size_t size)
{
    return Allocate(size, __builtin_return_address(0));
}
void* operator new[](size_t size)
{
    return Allocate(size, __builtin_return_address(0));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    Note(__builtin_return_address(0));
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    Note(__builtin_return_address(0));
    return __libc_malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept
{
    __libc_free(block);
}
void operator delete[](void* block) noexcept
{
    __libc_free(block);
}
void operator delete(void* block, size_t) noexcept
{
    __libc_free(block);
}
void operator delete[](void* block, size_t) noexcept
{
    __libc_free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    __libc_free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    __libc_free(block);
}
#endif

namespace
{

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr int PartCount = 20;
constexpr int FacesPerPart = 10000;

/// The address range of the loaded renderer library's segments.
int FindLibrary(dl_phdr_info* info, size_t, void*)
{
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libscenepaint.so"))
        return 0;
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        begin = std::min<uintptr_t>(begin, info->dlpi_addr + header.p_vaddr);
        end = std::max<uintptr_t>(end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    libraryBegin = begin;
    libraryEnd = end;
    return 1;
}

/// A window, the renderer library and its context, or the reason there are none.
struct Display
{
    Display()
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
        {
            error = "no display";
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window.sdl =
            SDL_CreateWindow("renderer bench", 0, 0, Width, Height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window.sdl)
        {
            error = "no display";
            return;
        }
        library = dlopen((ExecutableDirectory() + "libscenepaint.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        auto getRefAPI =
            library ? reinterpret_cast<GetRefAPIFunction>(dlsym(library, GetRefAPIName)) : nullptr;
        if (!getRefAPI)
        {
            error = "libscenepaint.so not found beside the bench";
            return;
        }
        renderer = getRefAPI();
        dl_iterate_phdr(FindLibrary, nullptr);
        counting = true;
        renderer->Init(&window, L"data/shaders/default.shd");
        counting = false;
        allocationsAtInit = libraryAllocations.exchange(0);
        if (!renderer->IsReady())
            error = "no GL context";
    }
    ~Display()
    {
        if (renderer)
            renderer->Shutdown();
        if (window.sdl)
            SDL_DestroyWindow(window.sdl);
        SDL_Quit();
    }

    PlatformWindow window;
    void* library = nullptr;
    Renderer* renderer = nullptr;
    int64_t allocationsAtInit = 0;
    const char* error = nullptr;
};

/// 20 spheres of 10,000 faces each in a 5 x 4 block in front of the camera, the default shader on
/// every part, drawn at 1280 x 720.
void BM_RendererFrame(benchmark::State& state)
{
    Display display;
    if (display.error)
    {
        state.SkipWithError(display.error);
        return;
    }
    Renderer* renderer = display.renderer;
    std::vector<Ptr<Surface>> spheres;
    std::vector<Matrix4> placements;
    int64_t triangles = 0;
    for (int i = 0; i < PartCount; ++i)
    {
        spheres.push_back(MakeSphereSurface(FacesPerPart, 1.0));
        placements.push_back(Translation({3.0 * (i % 5 - 2), 3.0 * (i / 5), 1.0}));
        triangles += spheres.back()->faces.count;
    }
    Camera camera;
    ViewBox box;
    box.width = Width;
    box.height = Height;
    box.near = 0.1;
    box.depth = 999.9;
    camera.SetViewport(box, camera.fov);
    camera.SetLookAt({0.0, -12.0, 8.0}, {0.0, 4.0, 0.0}, {0.0, 0.0, 1.0});
    const double black[4] = {0.0, 0.0, 0.0, 1.0};
    const double white[4] = {1.0, 1.0, 1.0, 1.0};

    auto frame = [&]
    {
        renderer->SetCamera(&camera);
        renderer->BeginFrame();
        renderer->SetLineColour(black);
        renderer->SetFillColour(white);
        renderer->SetLighting(true);
        for (int i = 0; i < PartCount; ++i)
            renderer->AddPart(spheres[i].get(), placements[i], spheres[i]->parts[0]);
        renderer->EndFrame(&display.window);
    };
    frame(); // the first frame sizes the program's scratch lists

    libraryAllocations = 0;
    for (auto _ : state)
    {
        counting = true;
        frame();
        counting = false;
    }
    const int64_t allocations = libraryAllocations.exchange(0);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["libraryAllocations"] = static_cast<double>(allocations);
#if RENDERER_BENCH_COUNTS
    // Init reserves the part list and builds the sky box: if nothing was counted there, the counting
    // allocator is not in effect and the check below would prove nothing.
    if (display.allocationsAtInit == 0)
        state.SkipWithError("allocation counting is not in effect");
    else if (allocations > 0)
        state.SkipWithError("the renderer allocated on the heap during a frame");
#endif
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

// ---------------------------------------------------------------------------------------------------
// Test 9's frame: the program's own scene and paint path on the real library.

namespace
{

constexpr int32_t FrameSubScene = 9;   ///< car, pedestrian and world4 with its poles
constexpr double FrameSceneTime = 2.0; ///< (s) the pedestrian is on the bonnet

CrashReconstructionScene* paintedScene = nullptr;

/// User and system time of all the process's threads (s).
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

intptr_t PaintBenchProcedure(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    if (paintedScene && paintedScene->World() && message != Message::Create && message != Message::Destroy)
    {
        if (const intptr_t handled = paintedScene->HandleMessage(window, message, wParam, lParam))
            return handled;
    }
    return DefaultWindowProcedure(window, message, wParam, lParam);
}

/// XDG_CONFIG_HOME at a fresh temporary folder while it lives, so that the window's settings file is
/// written there and not in the user's configuration.
class TemporaryConfiguration
{
public:
    TemporaryConfiguration()
    {
        char pattern[] = "/tmp/impactbench-bench-XXXXXX";
        if (mkdtemp(pattern))
            directory = pattern;
        setenv("XDG_CONFIG_HOME", directory.c_str(), 1);
    }
    ~TemporaryConfiguration()
    {
        std::error_code ignored;
        if (!directory.empty())
            std::filesystem::remove_all(directory, ignored);
    }

private:
    std::string directory;
};

/// Sub-scene 9 of test 9 at 2 s, shadows on (first argument 1) or off (0), at 1280 x 720, with the
/// panels (second argument 1: status line, scene and display panels, the timeline, vehicles and results;
/// 2: the help panel too; 0: none):
/// every iteration is one paint of the window as the program makes it. Counters: frames per second,
/// heap allocations per frame in the renderer library, in the whole process and in the interface
/// library (its own allocator).
void BM_CrashSceneFrame(benchmark::State& state)
{
    const TemporaryConfiguration configuration;
    if (!InitializePlatform())
    {
        state.SkipWithError("no display");
        return;
    }
    Renderer* renderer = LoadRenderer(RendererLibraryName);
    WindowHandle window =
        renderer ? CreateMainWindow("crash scene bench", Width, Height, PaintBenchProcedure) : nullptr;
    if (!window)
    {
        LoadRenderer(nullptr);
        ShutdownPlatform();
        state.SkipWithError(renderer ? "no window" : "libscenepaint.so not found beside the bench");
        return;
    }
    dl_iterate_phdr(FindLibrary, nullptr);
    {
        CrashReconstructionScene scene;
        paintedScene = &scene;
        scene.Init(window);
        while (CrashReconstructionScene::SubScene() != FrameSubScene)
            scene.NextSubScene(window);
        Simulation* world = scene.World();
        if (!renderer->IsReady() || !world)
            state.SkipWithError("no GL context");
        else
        {
            while (world->time < FrameSceneTime - CrashReconstructionScene::TickLength)
                world->Step();
            scene.Tick(window); // follows the pedestrian, paints the first frame
            renderer->SetShadows(state.range(0) != 0);
            Panels& panels = Panels::Instance();
            Interface::Instance().SetShown(state.range(1) != 0);
            if (panels.HelpShown() != (state.range(1) == 2))
                panels.HandleKey(Key::H);
            // The part list has grown to the scene's size, the panels have been laid out.
            for (int i = 0; i < 10; ++i)
                Repaint(window);
            libraryAllocations = 0;
            processAllocations = 0;
            const int64_t interfaceBefore = Interface::LibraryAllocations();
            const double cpuBefore = ProcessCpuSeconds();
            for (auto _ : state)
            {
                counting = true;
                Repaint(window);
                counting = false;
            }
            const double frames = static_cast<double>(state.iterations());
            // All threads, the rasteriser's included: steadier than the frame time on a loaded machine.
            state.counters["processCpuMsPerFrame"] = (ProcessCpuSeconds() - cpuBefore) * 1e3 / frames;
            state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
            state.counters["libraryAllocationsPerFrame"] =
                static_cast<double>(libraryAllocations.exchange(0)) / frames;
            state.counters["allocationsPerFrame"] =
                static_cast<double>(processAllocations.exchange(0)) / frames;
            state.counters["interfaceAllocationsPerFrame"] =
                static_cast<double>(Interface::LibraryAllocations() - interfaceBefore) / frames;
        }
        scene.Shutdown(window);
        paintedScene = nullptr;
        Interface::Instance().SetShown(true);
    }
    DestroyMainWindow(window);
    LoadRenderer(nullptr);
    ShutdownPlatform();
}
BENCHMARK(BM_CrashSceneFrame)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace
