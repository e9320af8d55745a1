/*
 * Checks the printed summary of a run against the records it was made from. Each scene is built,
 * computed and analysed, the summary is written to a string, and the text is taken apart again:
 * first the car's row, column by column, then the rows of the events' table. Expected values are
 * formatted with the same number of digits as the printed ones and compared as text.
 */
#include "app/RunSummary.h"
#include "app/BatchRun.h"
#include "app/Report.h"
#include "app/RunAnalysis.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "foundation/Math.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Blank lines inside the text are kept as empty strings; the end of the events' table is found by
// one.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", digits, value);
    return text;
}

} // namespace

// The vehicles' table shows what the records hold: the start speed, where the car is at the end, and
// whether it has come to rest (9.3's car stops against the cube; 9.4's rolls back off the wall and is
// still moving at 6 s). The events' table has one row per collision event.
TEST(RunSummaryTest, TablesShowEachVehicleAndEventAsTheRecordsGiveThem)
{
    for (const char* id : {"9.3", "9.4"})
    {
        SCOPED_TRACE(id);
        BatchRun run(*FindScene(id), RunInputs());
        std::string error;
        ASSERT_TRUE(run.Build(ModuleDirectory(), error)) << error;
        run.Compute({});
        const RunAnalysis analysis = AnalyseRun(run);
        std::ostringstream out;
        WriteRunSummary(out, run, analysis);
        const std::vector<std::string> lines = Lines(out.str());

        const RunObject& car = analysis.objects[1];
        ASSERT_TRUE(car.vehicle);
        const int32_t last = run.LastStep();
        std::string row;
        // The blank after the name keeps a longer name with the same beginning from matching.
        for (const std::string& line : lines)
            if (line.rfind("  " + car.name + " ", 0) == 0)
                row = line;
        ASSERT_FALSE(row.empty()) << out.str();
        // The name is cut off before the split at blanks, so a name of several words would not
        // shift the columns.
        std::istringstream columns(row.substr(2 + car.name.size()));
        std::string start, contact, deltaV, pdof, ees, path, x, y, heading, atRest;
        columns >> start >> contact >> deltaV >> pdof >> ees >> path >> x >> y >> heading >> atRest;
        EXPECT_EQ(start, Fixed(Length(ObjectVelocity(car, 0)) * 3.6, 1));
        const Vector3 end = ObjectPosition(car, last);
        EXPECT_EQ(x, Fixed(end.x, 2) + ",");
        EXPECT_EQ(y, Fixed(end.y, 2));
        if (atRest == "moving")
            EXPECT_GE(Length(ObjectVelocity(car, last)), RestSpeed);
        else
        {
            const double time = std::stod(atRest);
            const double h = run.world->timeStep;
            // Adding 0.5 before the cut picks the nearest record: with a step of 0.005 s, a
            // printed 1.23 s gives record 246 even if the division lands just below it. From there
            // to the end no record may reach RestSpeed.
            for (int32_t k = static_cast<int32_t>(time / h + 0.5); k <= last; ++k)
                EXPECT_LT(Length(ObjectVelocity(car, k)), RestSpeed) << "record " << k;
        }
        EXPECT_EQ(atRest == "moving", std::string(id) == "9.4") << row;

        size_t header = 0;
        while (header < lines.size() && lines[header].rfind("events (", 0) != 0)
            ++header;
        ASSERT_LT(header + 1, lines.size()) << out.str();
        size_t rows = 0;
        // Rows start two lines below the "events (" line and end at the first blank line or the
        // end of the text.
        for (size_t i = header + 2; i < lines.size() && !lines[i].empty(); ++i)
        {
            ASSERT_LT(rows, analysis.events.size()) << lines[i];
            // Rows must follow the order of analysis.events, with the start time beginning at the
            // fourth character.
            EXPECT_EQ(lines[i].find(Fixed(analysis.events[rows].start, 3)), 3u) << lines[i];
            ++rows;
        }
        EXPECT_EQ(rows, analysis.events.size());
    }
}
