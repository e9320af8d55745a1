#pragma once

#include "platform/Window.h"
#include "renderer/Renderer.h"

#include <cstdint>
#include <vector>

struct ImGuiContext;

/// The window's on-screen layer (Dear ImGui), fed from the window's own messages and drawn through the
/// renderer's overlay operation, so that neither SDL nor GL is reached from here.
///
/// A frame of the layer runs between BeginFrame and EndFrame, inside the scene's frame after its own
/// drawing. Messages come here before the scene sees them: the mouse over a panel (or a drag that began
/// on one) and the keys while a text field is being edited belong to the layer; everything else goes on
/// to the scene and the shell unchanged.
class Interface
{
public:
    /// The program's one layer, made on first use.
    static Interface& Instance();

    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    /// True when the message was the layer's and nobody else is to see it.
    bool HandleMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam);

    /// Whether scenes draw the layer at all; on from the start. Off, the window is as it was without it
    /// (the frame benchmark compares the two).
    void SetShown(bool on) { shown = on; }
    bool Shown() const { return shown; }

    /// Starts a frame of the layer over a client area of width x height pixels. False (and no frame) while
    /// one runs already.
    bool BeginFrame(int32_t width, int32_t height);
    /// Ends the frame and, with a renderer, draws it. The lists stay valid until the next frame.
    void EndFrame(Renderer* renderer);
    bool InFrame() const { return inFrame; }
    /// Closes what a failed frame left open, so that EndFrame can follow.
    void Recover();

    /// Whether a text field of the panels is being edited: keys and characters are the layer's then.
    bool EditsText() const;
    /// Whether the last frame's panels cover the client point (x, y).
    bool Covers(int32_t x, int32_t y) const;

    /// The overlay of the last frame, as handed to the renderer.
    const OverlayFrame& LastOverlay() const { return overlay; }

    /// Allocations the interface library made through its allocator since the program started.
    static int64_t LibraryAllocations();

    /// Wall time between the last two frames (s), 0 before the second.
    double FrameSeconds() const { return frameSeconds; }

private:
    Interface();
    ~Interface();

    /// Who a press and the drag after it belong to.
    enum class Owner
    {
        None,
        Layer,
        Scene,
    };

    bool HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                     int32_t y);
    void ReleaseFrameKeys();

    ImGuiContext* context = nullptr;
    OverlayImage fontImage;
    std::vector<OverlayList> lists;
    std::vector<OverlayCommand> commands;
    OverlayFrame overlay;
    Owner mouseOwner = Owner::None;
    bool inFrame = false;
    bool shown = true;
    static constexpr int32_t KeyCount = 512; ///< key slots of the library
    std::vector<int32_t> keysToRelease;      ///< keys pressed for this frame, released after it
    bool releaseUnseen[KeyCount] = {};       ///< released after the last frame, not yet seen up by one
    uint64_t lastFrameMicros = 0;            ///< steady clock
    double frameSeconds = 0.0;
};
