#include "app/Interface.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace
{

/// The panels' font, from fonts-dejavu-core like the window's fallback text; the library's own
/// bitmap font when it is missing.
constexpr const char* FontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float FontPixels = 15.0f;
constexpr double WheelNotch = WheelStep; ///< the layer scrolls a line per notch

std::atomic<int64_t> libraryAllocations{0};

void* CountedAlloc(size_t size, void*)
{
    libraryAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void CountedFree(void* pointer, void*)
{
    std::free(pointer);
}

uint64_t NowMicros()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsMouseMessage(Message message)
{
    switch (message)
    {
    case Message::MouseMove:
    case Message::LeftButtonDown:
    case Message::LeftButtonUp:
    case Message::RightButtonDown:
    case Message::RightButtonUp:
    case Message::MouseWheel:
        return true;
    default:
        return false;
    }
}

} // namespace

static_assert(sizeof(ImDrawVert) == sizeof(OverlayVertex) &&
                  offsetof(ImDrawVert, uv) == offsetof(OverlayVertex, u) &&
                  offsetof(ImDrawVert, col) == offsetof(OverlayVertex, colour),
              "the layer's vertices pass to the renderer as they are");
static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t));

Interface& Interface::Instance()
{
    static Interface layer;
    return layer;
}

int64_t Interface::LibraryAllocations()
{
    return libraryAllocations.load(std::memory_order_relaxed);
}

Interface::Interface()
{
    ImGui::SetAllocatorFunctions(CountedAlloc, CountedFree, nullptr);
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the layer is written to disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // A drag inside a panel is the panel's, never the camera's, and moves nothing.
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.DisplaySize = ImVec2(1.0f, 1.0f);
    const std::pair<ImGuiKey, Key> keys[] = {
        {ImGuiKey_Tab, Key::Tab},
        {ImGuiKey_LeftArrow, Key::Left},
        {ImGuiKey_RightArrow, Key::Right},
        {ImGuiKey_UpArrow, Key::Up},
        {ImGuiKey_DownArrow, Key::Down},
        {ImGuiKey_Home, Key::Home},
        {ImGuiKey_End, Key::End},
        {ImGuiKey_Delete, Key::Delete},
        {ImGuiKey_Backspace, Key::Backspace},
        {ImGuiKey_Enter, Key::Enter},
        {ImGuiKey_Escape, Key::Escape},
        {ImGuiKey_Space, Key::Space},
        {ImGuiKey_KeyPadEnter, Key::Enter},
    };
    for (const auto& [imguiKey, key] : keys)
        io.KeyMap[imguiKey] = static_cast<int>(key);
    std::error_code error;
    if (std::filesystem::exists(FontFile, error))
        io.Fonts->AddFontFromFileTTF(FontFile, FontPixels);
    else
        io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    fontImage.pixels = reinterpret_cast<const uint32_t*>(pixels);
    fontImage.width = width;
    fontImage.height = height;
    fontImage.serial = 1;
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(&fontImage));

    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = 3.0f;
    style.Colors[ImGuiCol_WindowBg].w = 0.85f;
    // A click beside the panels takes their focus away: their look stays the same, so that the picture
    // changes only where something changed.
    style.Colors[ImGuiCol_TitleBgActive] = style.Colors[ImGuiCol_TitleBg];
    keysToRelease.reserve(64);
    lists.reserve(16);
    commands.reserve(256);
}

Interface::~Interface()
{
    ImGui::DestroyContext(context);
}

bool Interface::BeginFrame(int32_t width, int32_t height)
{
    if (inFrame)
        return false;
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize =
        ImVec2(static_cast<float>(width > 0 ? width : 1), static_cast<float>(height > 0 ? height : 1));
    const uint64_t now = NowMicros();
    frameSeconds = lastFrameMicros ? static_cast<double>(now - lastFrameMicros) * 1e-6 : 0.0;
    lastFrameMicros = now;
    // The library wants a positive step; the first frame and a frame in the same microsecond take one.
    io.DeltaTime = frameSeconds > 0.0 ? static_cast<float>(frameSeconds) : 1.0f / 60.0f;
    ImGui::NewFrame();
    inFrame = true;
    std::fill(std::begin(releaseUnseen), std::end(releaseUnseen), false);
    return true;
}

void Interface::EndFrame(Renderer* renderer)
{
    if (!inFrame)
        return;
    inFrame = false;
    ImGui::Render();
    ReleaseFrameKeys();
    const ImDrawData* data = ImGui::GetDrawData();
    lists.clear();
    commands.clear();
    const ImVec2 origin = data->DisplayPos;
    for (int n = 0; n < data->CmdListsCount; ++n)
        for (const ImDrawCmd& command : data->CmdLists[n]->CmdBuffer)
            if (!command.UserCallback)
                commands.push_back({{command.ClipRect.x - origin.x, command.ClipRect.y - origin.y,
                                     command.ClipRect.z - origin.x, command.ClipRect.w - origin.y},
                                    command.IdxOffset,
                                    command.ElemCount,
                                    command.VtxOffset});
    // Each list's commands follow those of the lists before it.
    size_t first = 0;
    for (int n = 0; n < data->CmdListsCount; ++n)
    {
        const ImDrawList& drawList = *data->CmdLists[n];
        size_t count = 0;
        for (const ImDrawCmd& command : drawList.CmdBuffer)
            count += command.UserCallback ? 0 : 1;
        OverlayList list;
        list.vertices = reinterpret_cast<const OverlayVertex*>(drawList.VtxBuffer.Data);
        list.vertexCount = drawList.VtxBuffer.Size;
        list.indices = drawList.IdxBuffer.Data;
        list.indexCount = drawList.IdxBuffer.Size;
        list.commands = commands.data() + first;
        list.commandCount = static_cast<int32_t>(count);
        lists.push_back(list);
        first += count;
    }
    overlay.image = &fontImage;
    overlay.lists = lists.data();
    overlay.listCount = static_cast<int32_t>(lists.size());
    overlay.width = static_cast<int32_t>(data->DisplaySize.x);
    overlay.height = static_cast<int32_t>(data->DisplaySize.y);
    if (renderer && overlay.listCount > 0)
        renderer->DrawOverlay(overlay);
}

bool Interface::EditsText() const
{
    // The library's own flag for this follows a frame later: keys typed right after the click that
    // opened the field would go to the scene.
    return context->ActiveId != 0 && context->ActiveId == context->InputTextState.ID;
}

void Interface::Recover()
{
    if (inFrame)
        ImGui::ErrorCheckEndFrameRecover(nullptr);
}

void Interface::ReleaseFrameKeys()
{
    ImGuiIO& io = ImGui::GetIO();
    for (int32_t key : keysToRelease)
    {
        io.KeysDown[key] = false;
        releaseUnseen[key] = true;
    }
    keysToRelease.clear();
}

bool Interface::Covers(int32_t x, int32_t y) const
{
    const ImVec2 point(static_cast<float>(x), static_cast<float>(y));
    for (const ImGuiWindow* window : context->Windows)
    {
        if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_NoMouseInputs))
            continue;
        if (point.x >= window->Pos.x && point.y >= window->Pos.y &&
            point.x < window->Pos.x + window->Size.x && point.y < window->Pos.y + window->Size.y)
            return true;
    }
    return false;
}

bool Interface::HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                            int32_t y)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    const bool pressed = message == Message::LeftButtonDown || message == Message::RightButtonDown;
    if (pressed && mouseOwner == Owner::None)
        mouseOwner = Covers(x, y) ? Owner::Layer : Owner::Scene;
    const Owner owner = mouseOwner;
    io.MouseDown[0] = (buttons & MouseLeft) != 0;
    io.MouseDown[1] = (buttons & MouseRight) != 0;
    if (buttons == 0)
        mouseOwner = Owner::None;
    if (owner == Owner::Scene)
        return false;
    const bool over = owner == Owner::Layer || Covers(x, y);
    if (message == Message::MouseWheel)
    {
        if (!over)
            return false;
        io.MouseWheel += static_cast<float>(wheel / WheelNotch);
        Invalidate(window);
        return true;
    }
    if (message == Message::MouseMove)
    {
        // A frame soon, so that the panels follow the pointer (hover, sliders, moved windows).
        Invalidate(window);
        return over;
    }
    if (!over)
        return false;
    // Presses and releases are drawn at once: a click's press and release must reach the library in
    // different frames.
    Repaint(window);
    return true;
}

bool Interface::HandleMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    // Without a drawn frame (no renderer) there are no panels to take anything.
    if (lastFrameMicros == 0)
        return false;
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    if (IsMouseMessage(message))
        return HandleMouse(window, message, MouseButtons(wParam), WheelDelta(wParam), PointX(lParam),
                           PointY(lParam));
    if (message == Message::KeyDown)
    {
        if (!EditsText())
            return false;
        const int32_t key = static_cast<int32_t>(wParam);
        if (key > 0 && key < KeyCount && keysToRelease.size() < keysToRelease.capacity())
        {
            // A second press needs a frame that sees the key up in between, or it reads as one held.
            if (releaseUnseen[key])
                Repaint(window);
            io.KeysDown[key] = true;
            keysToRelease.push_back(key);
        }
        Repaint(window);
        return true;
    }
    if (message == Message::Character)
    {
        if (!EditsText())
            return false;
        const uint32_t point = static_cast<uint32_t>(wParam);
        // Control characters come as their keys.
        if (point >= 0x20 && point != 0x7f)
            io.AddInputCharacter(point);
        Invalidate(window);
        return true;
    }
    return false;
}
