// The fixed worlds. The ground is a tiling of convex slabs from z = -1 up to their tops (z = 0 where
// flat): grass, asphalt, roads and high-grip kerb strips lie side by side, never on top of each other,
// so that no two surfaces fight for the same pixels. Obstacles stand on the slabs as closed solids.

#include "Models.h"

#include "geometry/Generators.h"

#include <cmath>
#include <stdexcept>

namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr double GroundBottom = -1.0; ///< underside of every ground slab (m); deepest feature is -0.5 m
constexpr double GrassRepeat = 8.0;   ///< metres per repeat of the grass image
constexpr double AsphaltRepeat = 6.0; ///< metres per repeat of the asphalt image
constexpr double DashRepeat = 6.0;    ///< metres per dash and gap of the road image
constexpr double RoadHalfWidth = 4.5; ///< two lanes (m)

/// Height of a slab's top: z = z0 + dx x + dy y (m).
struct Plane
{
    double z0 = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double At(const Point2& p) const { return z0 + dx * p.x + dy * p.y; }
};

/// Texture coordinates of a slab's top: u = u0 + ux x + uy y, v likewise.
struct TexMap
{
    double u0 = 0.0, ux = 0.0, uy = 0.0;
    double v0 = 0.0, vx = 0.0, vy = 0.0;
};

TexMap Tiled(double repeat)
{
    return {0.0, 1.0 / repeat, 0.0, 0.0, 0.0, 1.0 / repeat};
}

struct Region
{
    std::vector<Point2> polygon; ///< convex, counter-clockwise
    int part = 0;
    Plane top;
    TexMap tex;
};

double Side(const Point2& a, const Point2& b, const Point2& p)
{
    const double s = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return std::fabs(s) < 1e-9 ? 0.0 : s;
}

/// The part of a convex polygon on the left of the line a -> b (keepLeft) or on its right.
std::vector<Point2> Clip(const std::vector<Point2>& polygon, const Point2& a, const Point2& b, bool keepLeft)
{
    std::vector<Point2> out;
    const double sign = keepLeft ? 1.0 : -1.0;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const Point2& p = polygon[i];
        const Point2& q = polygon[(i + 1) % polygon.size()];
        const double sp = sign * Side(a, b, p);
        const double sq = sign * Side(a, b, q);
        if (sp >= 0.0)
            out.push_back(p);
        if ((sp > 0.0 && sq < 0.0) || (sp < 0.0 && sq > 0.0))
        {
            const double t = sp / (sp - sq);
            out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
        }
    }
    // Drop repeated points (a vertex on the line can be added twice).
    std::vector<Point2> kept;
    for (const auto& p : out)
        if (kept.empty() || std::hypot(p.x - kept.back().x, p.y - kept.back().y) > 1e-9)
            kept.push_back(p);
    while (kept.size() > 1 &&
           std::hypot(kept.front().x - kept.back().x, kept.front().y - kept.back().y) <= 1e-9)
        kept.pop_back();
    return kept;
}

bool Useful(const std::vector<Point2>& polygon)
{
    return polygon.size() >= 3 && PolygonArea(polygon) > 1e-6;
}

class Ground
{
public:
    Ground(double x0, double y0, double x1, double y1, int part, const TexMap& tex)
    {
        regions.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, part, {}, tex});
    }

    /// Covers the convex polygon (counter-clockwise) with part; what lay there is cut away.
    void Paint(const std::vector<Point2>& shape, int part, const Plane& top, const TexMap& tex)
    {
        std::vector<Region> next;
        for (const auto& region : regions)
        {
            std::vector<Point2> inside = region.polygon;
            for (size_t i = 0; i < shape.size() && Useful(inside); ++i)
            {
                const Point2& a = shape[i];
                const Point2& b = shape[(i + 1) % shape.size()];
                auto outside = Clip(inside, a, b, false);
                if (Useful(outside))
                    next.push_back({outside, region.part, region.top, region.tex});
                inside = Clip(inside, a, b, true);
            }
            if (Useful(inside))
                next.push_back({inside, part, top, tex});
        }
        regions = std::move(next);
    }

    void Paint(double x0, double y0, double x1, double y1, int part, const Plane& top, const TexMap& tex)
    {
        Paint({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, part, top, tex);
    }

    void AddTo(MeshBuilder& mesh) const
    {
        for (const auto& region : regions)
            mesh.Add(Slab(region), "ground slab");
    }

private:
    static Piece Slab(const Region& region)
    {
        Piece piece;
        const auto& poly = region.polygon;
        const int n = static_cast<int>(poly.size());
        Point2 centre;
        for (const auto& p : poly)
        {
            centre.x += p.x / n;
            centre.y += p.y / n;
        }
        auto uv = [&](const Point2& p, double& u, double& v)
        {
            u = region.tex.u0 + region.tex.ux * p.x + region.tex.uy * p.y;
            v = region.tex.v0 + region.tex.vx * p.x + region.tex.vy * p.y;
        };
        auto topPoint = [&](const Point2& p)
        {
            double u, v;
            uv(p, u, v);
            return piece.Point({p.x, p.y, region.top.At(p)}, u, v);
        };
        const int topCentre = topPoint(centre);
        const int bottomCentre = piece.Point({centre.x, centre.y, GroundBottom});
        std::vector<int> top(n), bottom(n);
        for (int i = 0; i < n; ++i)
        {
            top[i] = topPoint(poly[i]);
            bottom[i] = piece.Point({poly[i].x, poly[i].y, GroundBottom});
        }
        for (int i = 0; i < n; ++i)
        {
            const int j = (i + 1) % n;
            piece.Triangle(topCentre, top[i], top[j], region.part);
            piece.Triangle(bottomCentre, bottom[j], bottom[i], region.part);
            const int a = piece.Point({poly[i].x, poly[i].y, GroundBottom});
            const int b = piece.Point({poly[j].x, poly[j].y, GroundBottom});
            const int c = piece.Point({poly[j].x, poly[j].y, region.top.At(poly[j])});
            const int d = piece.Point({poly[i].x, poly[i].y, region.top.At(poly[i])});
            piece.Quad(a, b, c, d, region.part);
        }
        return piece;
    }

    std::vector<Region> regions;
};

/// The parts of a world.
struct WorldParts
{
    int grass, asphalt, road, pole, wall;
};

WorldParts MakeParts(MeshBuilder& mesh)
{
    return {mesh.Part(L"ground"), mesh.Part(L"asphalt"), mesh.Part(L"road"), mesh.Part(L"pole"),
            mesh.Part(L"wall")};
}

/// A straight two-lane road from start to end: the image runs across (u) and along (v, dashes).
void PaintRoad(Ground& ground, const Point2& start, const Point2& end, int part)
{
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    const Point2 along{(end.x - start.x) / length, (end.y - start.y) / length};
    const Point2 across{-along.y, along.x};
    const double h = RoadHalfWidth;
    const std::vector<Point2> shape = {{start.x - across.x * h, start.y - across.y * h},
                                       {end.x - across.x * h, end.y - across.y * h},
                                       {end.x + across.x * h, end.y + across.y * h},
                                       {start.x + across.x * h, start.y + across.y * h}};
    // u = ((p - start)·across + h) / 2h, v = (p - start)·along / DashRepeat.
    TexMap tex;
    tex.ux = across.x / (2 * h);
    tex.uy = across.y / (2 * h);
    tex.u0 = 0.5 - (start.x * across.x + start.y * across.y) / (2 * h);
    tex.vx = along.x / DashRepeat;
    tex.vy = along.y / DashRepeat;
    tex.v0 = -(start.x * along.x + start.y * along.y) / DashRepeat;
    ground.Paint(shape, part, {}, tex);
}

/// A pole standing on the ground, sunk 0.1 m into it.
void AddPole(MeshBuilder& mesh, int part, double x, double y, double height = 4.0)
{
    const Ptr<Surface> pole = CreateConeSurface(0.08, 0.08, height + 0.1, 12, 1, true, true, true);
    if (!pole)
        throw std::runtime_error("no pole");
    mesh.Add(part, *pole, Translation({x, y, 0.5 * (height + 0.1) - 0.1}), "pole");
}

/// A side profile (x, z) swept across y from y0 to y1.
void AddProfile(MeshBuilder& mesh, int part, const std::vector<Point2>& profile, double y0, double y1,
                const std::string& what)
{
    // With the profile's axes x and z the sweep direction x × z is -y.
    mesh.Add(PrismPiece(profile, {0.0, 0.0, 0.0}, UnitX, UnitZ, -y1, -y0, part, part), what);
}

/// Test 8's playground: asphalt in the middle of a meadow, a small jump and a few poles.
Ptr<Surface> BuildWorld1()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-80, -80, 80, 80, part.grass, Tiled(GrassRepeat));
    ground.Paint(-40, -40, 40, 40, part.asphalt, {}, Tiled(AsphaltRepeat));
    ground.AddTo(mesh);
    AddProfile(mesh, part.wall, {{20.0, -0.1}, {27.0, -0.1}, {27.0, 0.7}, {20.0, 0.0}}, -2.0, 2.0, "jump");
    for (const double x : {-35.0, 35.0})
        for (const double y : {-35.0, 35.0})
            AddPole(mesh, part.pole, x, y);
    return mesh.Build();
}

/// Two roads that fork near the origin: one along x for the braking trucks, one at 16° through
/// (-40.8, -13.0) for the head-on crash; poles along their outer edges.
Ptr<Surface> BuildWorld3()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-110, -70, 110, 50, part.grass, Tiled(GrassRepeat));
    const double angle = 16.0 * Pi / 180.0;
    const Point2 origin{-40.78, -13.01};
    const Point2 along{std::cos(angle), std::sin(angle)};
    const Point2 across{-along.y, along.x};
    auto onDiagonal = [&](double s, double offset) {
        return Point2{origin.x + along.x * s + across.x * offset, origin.y + along.y * s + across.y * offset};
    };
    PaintRoad(ground, onDiagonal(-80.0, 0.0), onDiagonal(47.0, 0.0), part.road);
    PaintRoad(ground, {-110.0, 0.0}, {110.0, 0.0}, part.road);
    ground.AddTo(mesh);
    for (double x = -100.0; x <= 100.0; x += 12.5)
        AddPole(mesh, part.pole, x, RoadHalfWidth + 1.7);
    for (double x = 20.0; x <= 100.0; x += 12.5)
        AddPole(mesh, part.pole, x, -RoadHalfWidth - 1.7);
    for (double s = -70.0; s <= 30.0; s += 12.5)
    {
        const Point2 p = onDiagonal(s, -RoadHalfWidth - 1.7);
        AddPole(mesh, part.pole, p.x, p.y);
    }
    for (double s = -70.0; s <= -10.0; s += 12.5)
    {
        const Point2 p = onDiagonal(s, RoadHalfWidth + 1.7);
        AddPole(mesh, part.pole, p.x, p.y);
    }
    return mesh.Build();
}

/// A kerb standing on the ground, sunk into it: the box x0 ... x1, y0 ... y1 from z = -sink up to
/// height, in red and white blocks of bandLength along y.
Piece KerbPiece(double x0, double x1, double y0, double y1, double height, double sink, double bandLength,
                int part)
{
    Piece kerb = BoxPiece({x0, y0, -sink}, {x1, y1, height}, part);
    // The pole image has eight bands per repeat along v; u only shades across the stone.
    const double around = (x1 - x0) + height + sink;
    for (auto& point : kerb.points)
    {
        point.u = ((point.position.x - x0) + (height - point.position.z)) / around;
        point.v = point.position.y / (8.0 * bandLength);
    }
    return kerb;
}

/// A square of asphalt with room at the origin for the pedestrian and the cube, and poles around it.
/// A car sliding sideways from x = 7 towards the origin runs with its wheels onto two flush red and
/// white strips of "pole" parts (high grip): its tyres bite and lean it onto its leading side, whose
/// sill then strikes the vertical face of a kerb across its path and trips it over. Cars driving
/// across the kerb clear it with their underside and only bump over it with their wheels.
Ptr<Surface> BuildWorld4()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-80, -80, 80, 80, part.grass, Tiled(GrassRepeat));
    ground.Paint(-45, -25, 45, 25, part.asphalt, {}, Tiled(AsphaltRepeat));
    // The stripes of the pole image run across x, one repeat per metre.
    const TexMap stripes{0.0, 0.0, 1.0, 0.0, 1.0, 0.0};
    ground.Paint(4.9, 0.3, 7.0, 0.9, part.pole, {}, stripes);
    ground.Paint(4.9, -2.4, 7.0, -1.7, part.pole, {}, stripes);
    ground.AddTo(mesh);
    // A separate stone rather than a raised slab of the ground: the asphalt stays whole beneath it, so
    // a sill that dips into the asphalt at the kerb's foot meets the kerb's own face, not a seam face
    // of the next slab pushing the other way.
    constexpr double KerbFace = 3.45;   ///< x of the face the sliding car meets (m)
    constexpr double KerbWidth = 0.3;   ///< (m)
    constexpr double KerbHeight = 0.14; ///< above the asphalt; lower than a car's underside (m)
    mesh.Add(KerbPiece(KerbFace - KerbWidth, KerbFace, -3.0, 1.8, KerbHeight, 0.1, 0.5, part.pole), "kerb");
    for (double x = -40.0; x <= 40.0; x += 10.0)
    {
        AddPole(mesh, part.pole, x, 27.0);
        AddPole(mesh, part.pole, x, -27.0);
    }
    for (double y = -20.0; y <= 20.0; y += 10.0)
    {
        AddPole(mesh, part.pole, 47.0, y);
        AddPole(mesh, part.pole, -47.0, y);
    }
    return mesh.Build();
}

/// A long road along x (from x = -135 to 55) crossed by a side road at x = -31, and just east of the
/// origin a short concrete kicker under the left half of the lane of a car coming from x = 16.5 heading
/// -x. The car's right wheels pass beside it; the trucks' wheels (track 2.1 m) straddle it and their
/// undersides clear it.
Ptr<Surface> BuildWorld5()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-135, -50, 55, 50, part.grass, Tiled(GrassRepeat));
    PaintRoad(ground, {-31.0, -50.0}, {-31.0, 50.0}, part.road);
    PaintRoad(ground, {-135.0, 0.0}, {55.0, 0.0}, part.road);
    ground.AddTo(mesh);
    // Profile (x, z), met from +x: flush at its foot, then ever steeper (7°, 24°, 37°) up to a lip well
    // above a car's underside (0.26 m). A wheel would climb the foot, but at speed the steep lip catches
    // the front of the car itself, which is thrown up, lands on its nose and turns over.
    constexpr double KickerLength = 1.6;  ///< (m)
    constexpr double KickerHeight = 0.45; ///< below the semi-trailer's underside (0.5 m)
    AddProfile(mesh, part.wall,
               {{0.0, -0.1},
                {KickerLength, -0.1},
                {KickerLength, 0.0},
                {0.6, 0.12},
                {0.2, 0.3},
                {0.0, KickerHeight}},
               -1.15, 0.2, "kicker ramp");
    return mesh.Build();
}

/// A car park with a rigid concrete wall across the path of a car coming from x = -7.
Ptr<Surface> BuildWorld6()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-50, -50, 50, 50, part.grass, Tiled(GrassRepeat));
    ground.Paint(-25, -15, 25, 15, part.asphalt, {}, Tiled(AsphaltRepeat));
    ground.AddTo(mesh);
    mesh.Add(BoxPiece({0.0, -4.0, -0.1}, {0.6, 4.0, 1.5}, part.wall), "wall");
    return mesh.Build();
}

/// A concrete safety barrier along y at x = 0, met at a shallow angle by a car coming from x = 7.
Ptr<Surface> BuildWorld7()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-50, -50, 50, 50, part.grass, Tiled(GrassRepeat));
    ground.Paint(-25, -15, 25, 15, part.asphalt, {}, Tiled(AsphaltRepeat));
    ground.AddTo(mesh);
    // Profile (x, z) of the barrier: 0.6 m at the foot, 0.15 m at the top, 0.81 m high.
    const std::vector<Point2> barrier = {{0.0, -0.1},    {0.0, 0.075},  {-0.05, 0.33}, {-0.225, 0.81},
                                         {-0.375, 0.81}, {-0.55, 0.33}, {-0.6, 0.075}, {-0.6, -0.1}};
    AddProfile(mesh, part.wall, barrier, -12.0, 12.0, "barrier");
    return mesh.Build();
}

/// A ditch along x followed by a raised embankment, across the path of a car sliding sideways from
/// y = -10: the wheels drop into the ditch and the body's side runs into the bank.
Ptr<Surface> BuildWorld8()
{
    MeshBuilder mesh;
    const WorldParts part = MakeParts(mesh);
    Ground ground(-60, -60, 60, 60, part.grass, Tiled(GrassRepeat));
    const TexMap grass = Tiled(GrassRepeat);
    // Cross-section (y, z): 0 until -7.0, down to -0.5 at -6.0, flat to -5.4, up to +0.45 at -5.0,
    // flat to -3.0, back down to 0 at -1.5. Each band is a plane z = z0 + dy y.
    struct Band
    {
        double y0, y1, z0, dy;
    };
    const Band bands[] = {{-7.0, -6.0, -3.5, -0.5},
                          {-6.0, -5.4, -0.5, 0.0},
                          {-5.4, -5.0, -0.5 + 2.375 * 5.4, 2.375},
                          {-5.0, -3.0, 0.45, 0.0},
                          {-3.0, -1.5, -0.45, -0.3}};
    for (const auto& b : bands)
        ground.Paint(-40.0, b.y0, 40.0, b.y1, part.grass, {b.z0, 0.0, b.dy}, grass);
    ground.AddTo(mesh);
    return mesh.Build();
}

} // namespace

std::vector<NamedMesh> BuildWorlds()
{
    return {{"mesh/world1.kbx", BuildWorld1()}, {"mesh/world3.kbx", BuildWorld3()},
            {"mesh/world4.kbx", BuildWorld4()}, {"mesh/world5.kbx", BuildWorld5()},
            {"mesh/world6.kbx", BuildWorld6()}, {"mesh/world7.kbx", BuildWorld7()},
            {"mesh/world8.kbx", BuildWorld8()}};
}
