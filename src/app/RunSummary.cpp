/*
 * Prints a computed run as fixed-width text tables: vehicles, then collision events, then
 * pedestrians. WriteRunSummary takes the vehicle figures from ComputeVehicleFigures and the rest
 * straight from the analysis, turning speeds from m/s into km/h as it prints. Row formats a whole
 * line, while Format turns a single number into text so that a column can hold a dash or a word
 * instead. The vehicle and event tables are left out when they have no rows.
 */
#include "app/RunSummary.h"

#include "app/BatchRun.h"
#include "app/RunAnalysis.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{

// From m/s to km/h: 13.89 m/s prints as 50.0.
constexpr double Kmh = 3.6;

// The format must hold exactly one conversion, for a double. Text past 63 characters is cut.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

/// A time that may be unset (negative).
std::string OptionalSeconds(double t)
{
    return t >= 0.0 ? Format("%.2f", t) : std::string("-");
}

// Declared apart from its body because GCC does not take the attribute on a definition. It has the
// compiler check the arguments against the format.
void Row(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Row(std::ostream& out, const char* format, ...)
{
    // vsnprintf cuts a row at 511 characters instead of writing past the buffer.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    out << text << '\n';
}

} // namespace

void WriteRunSummary(std::ostream& out, const BatchRun& run, const RunAnalysis& analysis)
{
    const std::vector<VehicleFigures> vehicles = ComputeVehicleFigures(run, analysis);
    if (!vehicles.empty())
    {
        out << "\nvehicles (speeds and delta-V km/h, PDOF deg clockwise from ahead, EES km/h, m, deg, s)\n";
        Row(out, "  %-30s %7s %7s %7s %5s %6s %8s %24s %7s %8s", "name", "start", "contact", "delta-V",
            "PDOF", "EES", "path", "rest x, y", "heading", "at rest");
        for (const VehicleFigures& v : vehicles)
        {
            // Null for a vehicle without a principal event, which puts dashes under delta-V, PDOF
            // and EES; a side without a PDOF gets a dash in that column alone. The strings from
            // Format live until the Row call ends, so their c_str pointers stay valid inside it.
            const EventSide* side = v.principal ? &v.principal->sides[v.principalSide] : nullptr;
            // A vehicle still moving at the end shows where it was then, and says it moves.
            Row(out, "  %-30s %7.1f %7s %7s %5s %6s %8.2f %11.2f, %11.2f %7.1f %8s",
                analysis.objects[v.object].name.c_str(), v.initialSpeed * Kmh,
                v.firstContactTime >= 0.0 ? Format("%.1f", v.speedAtFirstContact * Kmh).c_str() : "-",
                side ? Format("%.1f", Length(side->deltaV) * Kmh).c_str() : "-",
                side && side->pdof ? Format("%.0f", side->pdof->degrees).c_str() : "-",
                side ? Format("%.1f", side->ees * Kmh).c_str() : "-", v.pathLength, v.restPosition.x,
                v.restPosition.y, v.restHeading,
                v.restTime >= 0.0 ? Format("%.2f", v.restTime).c_str() : "moving");
        }
    }
    if (!analysis.events.empty())
    {
        out << "\nevents (s; delta-V km/h, PDOF deg, peak acceleration g, per object)\n";
        Row(out, "  %6s %6s  %-30s %6s %5s %6s  %-30s %6s %5s %6s  %s", "start", "end", "object", "dV",
            "PDOF", "peak", "with", "dV", "PDOF", "peak", "impacts");
        for (const CollisionEvent& event : analysis.events)
        {
            std::string columns[2];
            for (int32_t s = 0; s < 2; ++s)
            {
                const EventSide& side = event.sides[s];
                const RunObject& object = analysis.objects[side.object];
                // Names are padded to 30 characters but not cut there. The figures normally take
                // another 20, so a name of up to 107 characters leaves them whole.
                char text[128];
                if (object.body)
                    std::snprintf(text, sizeof(text), "%-30s %6.1f %5s %6.1f", object.name.c_str(),
                                  Length(side.deltaV) * Kmh,
                                  side.pdof ? Format("%.0f", side.pdof->degrees).c_str() : "-",
                                  side.peakAcceleration);
                else
                    std::snprintf(text, sizeof(text), "%-30s %6s %5s %6s", object.name.c_str(), "", "", "");
                columns[s] = text;
            }
            Row(out, "  %6.3f %6.3f  %s  %s  %d", event.start, event.end, columns[0].c_str(),
                columns[1].c_str(), event.impacts);
        }
    }
    for (const PedestrianFigures& p : analysis.pedestrians)
    {
        out << "\n"
            << analysis.objects[p.object].name << " struck by " << analysis.objects[p.struckBy].name << " at "
            << Format("%.3f", p.firstContactTime) << " s\n";
        Row(out, "  vehicle speed at contact %.1f km/h, launch %.1f km/h at %.1f deg, thrown %.2f m",
            p.vehicleSpeed * Kmh, p.launchSpeed * Kmh, p.launchAngle, p.throwDistance);
        Row(out, "  rest at %.2f, %.2f m (from %s s); head %s", p.restPosition.x, p.restPosition.y,
            OptionalSeconds(p.restTime).c_str(),
            p.headContactTime >= 0.0 ? ("met it at " + Format("%.3f", p.headContactTime) + " s, " +
                                        Format("%.1f", p.headRelativeSpeed * Kmh) + " km/h relative")
                                           .c_str()
                                     : "did not touch it");
    }
}
