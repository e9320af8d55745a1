/*
 * Draws three ImGui windows afresh on each call and keeps no data of its own: values are read from
 * the object passed in, and a click or an edit becomes a call on that object. The time slider acts
 * during a drag, whereas the vehicle sliders go through a helper that parks the dragged value in
 * ImGui's storage and hands it on at release. The result table only reads its rows. Begin and End,
 * PushID and PopID must stay paired on every path, or ImGui's stacks go out of balance.
 */
#include "app/ReconstructionPanels.h"

#include "app/CrashReconstructionScene.h"
#include "app/Timeline.h"

#include <imgui.h>

#include <cstdio>

namespace
{

/// Slider bounds (km/h, degrees).
constexpr float SpeedRange = 200.0f;
// Reaches to either side of the present heading, so it is half the slider's width.
constexpr float HeadingRange = 180.0f;

/// A slider over value that reports a change only when it is let go: true with the new value in
/// result. While it is not being dragged it shows value.
bool SliderOnRelease(const char* label, double value, float low, float high, const char* format,
                     double& result)
{
    // The label's ID scope gives each slider its own "edited" slot in the window's storage. The
    // slot starts at value, and the pointer holds only until another entry is added to that
    // storage.
    ImGui::PushID(label);
    float* edited = ImGui::GetStateStorage()->GetFloatRef(ImGui::GetID("edited"), static_cast<float>(value));
    ImGui::PopID();
    ImGui::SliderFloat(label, edited, low, high, format);
    // This test must come before the reset below: on the frame of release the slider is no longer
    // active, and the reset would overwrite the dragged number before it is handed out.
    if (ImGui::IsItemDeactivatedAfterEdit())
    {
        result = *edited;
        return true;
    }
    if (!ImGui::IsItemActive())
        *edited = static_cast<float>(value);
    return false;
}

} // namespace

void TimelinePanel(Timeline& timeline)
{
    ImGui::Begin("Timeline");
    if (ImGui::Button("|<"))
        timeline.SeekTo(timeline.Start());
    ImGui::SameLine();
    if (ImGui::Button("<"))
    {
        timeline.Pause();
        timeline.StepBack();
    }
    ImGui::SameLine();
    if (ImGui::Button(timeline.Paused() ? "Play" : "Pause"))
        timeline.TogglePause();
    ImGui::SameLine();
    if (ImGui::Button(">"))
    {
        timeline.Pause();
        timeline.StepForward();
    }
    ImGui::SameLine();
    if (ImGui::Button(">|"))
        timeline.FollowEnd();

    // A copy that goes back to the timeline only when the slider was edited, so rounding to float
    // does not touch the time while nobody drags.
    float shown = static_cast<float>(timeline.Time());
    const float end = static_cast<float>(timeline.End());
    if (ImGui::SliderFloat("time", &shown, static_cast<float>(timeline.Start()), end, "%.3f s"))
        timeline.SeekTo(shown);
    ImGui::Text("%.3f of %.3f s, step %.3f s%s", timeline.Time(), timeline.End(), timeline.StepLength(),
                timeline.Following() ? ", following" : "");
    ImGui::End();
}

void VehiclePanel(CrashReconstructionScene& scene)
{
    ImGui::Begin("Vehicles");
    const std::vector<VehicleRow>& rows = scene.Vehicles();
    for (int32_t i = 0; i < static_cast<int32_t>(rows.size()); ++i)
    {
        // A change sets the row's values only: the reference stays good.
        const VehicleRow& row = rows[i];
        // Rows share the labels "speed" and "heading"; the row index in the ID keeps their widgets
        // and stored edits apart.
        ImGui::PushID(i);
        ImGui::TextUnformatted(row.name.c_str());
        double value = 0.0;
        if (SliderOnRelease("speed", row.speedKmh, 0.0f, SpeedRange, "%.1f km/h", value))
            scene.SetVehicleSpeed(i, value);
        // The range is centred on the row's heading: at 90 degrees the slider runs from -90 to
        // 270, so a turn either way is in reach from any heading.
        const float heading = static_cast<float>(row.headingDegrees);
        if (SliderOnRelease("heading", row.headingDegrees, heading - HeadingRange, heading + HeadingRange,
                            "%.1f deg", value))
            scene.SetVehicleHeading(i, value);
        ImGui::PopID();
    }
    if (rows.empty())
        ImGui::TextUnformatted("no vehicle to change");
    if (scene.Reconstruction().Recomputing())
        ImGui::TextUnformatted("recomputing");
    ImGui::End();
}

void ResultPanel(const std::vector<EventRow>& results)
{
    ImGui::Begin("Results");
    if (results.empty())
        ImGui::TextUnformatted("no recomputed events yet");
    else if (ImGui::BeginTable("events", 5, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg))
    {
        // Five headings for the five columns declared above, in the order in which the cells are
        // filled below.
        for (const char* heading : {"time (s)", "pair", "delta-V (km/h)", "PDOF (deg)", "EES (km/h)"})
            ImGui::TableSetupColumn(heading);
        ImGui::TableHeadersRow();
        for (const EventRow& row : results)
        {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%.3f ... %.3f", row.start, row.end);
            ImGui::TableNextColumn();
            ImGui::Text("%s / %s", row.names[0].c_str(), row.names[1].c_str());
            // The world's side has no figures of its own.
            ImGui::TableNextColumn();
            row.withWorld ? ImGui::Text("%.2f", row.deltaVKmh[0])
                          : ImGui::Text("%.2f / %.2f", row.deltaVKmh[0], row.deltaVKmh[1]);
            ImGui::TableNextColumn();
            row.withWorld ? ImGui::Text("%s", PdofText(row.pdofDegrees[0]).c_str())
                          : ImGui::Text("%s / %s", PdofText(row.pdofDegrees[0]).c_str(),
                                        PdofText(row.pdofDegrees[1]).c_str());
            ImGui::TableNextColumn();
            row.withWorld ? ImGui::Text("%.2f", row.eesKmh[0])
                          : ImGui::Text("%.2f / %.2f", row.eesKmh[0], row.eesKmh[1]);
        }
        ImGui::EndTable();
    }
    ImGui::End();
}
