#pragma once

#include "foundation/Ptr.h"
#include "platform/OffscreenWindow.h"

#include <cstdint>
#include <string>
#include <vector>

class BatchRun;
class Body;
class MeshImpact;
class Renderer;

/// Number of frames of a run of endTime seconds at fps frames per second: one at time 0 and one every
/// 1/fps seconds up to the end.
int32_t FrameCount(double endTime, double fps);

/// "frame_00042.png" for frame 42.
std::string FrameFileName(int32_t index);
/// Whether name is one that FrameFileName gives.
bool IsFrameFileName(const std::string& name);

/// Writes an RGB picture (8 bits per channel, rows from the top) as a PNG file, under a temporary name
/// first. False, with the reason in error, when it cannot be written.
bool WritePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgb,
              std::string& error);

/// The caption of a frame of run at time t (s): the time and, where the camera follows a body, its
/// name and speed (km/h).
std::string FrameCaption(const BatchRun& run, double t);

/// Writes text into an RGB picture (8 bits per channel, rows from the top), white on a dark band in the
/// lower left corner, with cairo on the processor: the renderer library draws no text.
void DrawCaption(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const std::string& text);

/// Draws a computed run into PNG pictures with the renderer library, on a hidden window: the scene at
/// the frame's time as its window scene draws it (sky and grid, bodies, trails so far and the impacts
/// that have happened), the camera where the scene puts it and, in the crash scenes, following the
/// body the scene follows.
class FrameRecorder
{
public:
    FrameRecorder();
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    /// Loads the renderer library and makes its context on a hidden window of width x height pixels.
    /// False, with the reason in error, without a display, the library or a GL context.
    bool Open(int32_t width, int32_t height, std::string& error);
    /// Draws run at time t (s) and writes the picture to path.
    bool WriteFrame(const BatchRun& run, double t, const std::string& path, std::string& error);
    /// Shuts the renderer down, releases the library and the window.
    void Close();

    /// The body the camera follows; null when it follows none.
    static const Body* FollowedBody(const BatchRun& run);

    bool caption = true; ///< each frame carries its FrameCaption

private:
    void DrawScene(const BatchRun& run, double t);
    void DrawImpactsUntil(const BatchRun& run, double t);

    OffscreenWindow window;
    Renderer* renderer = nullptr;
    Ptr<MeshImpact> marker;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> rgb;
};
