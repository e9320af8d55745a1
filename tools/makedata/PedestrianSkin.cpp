// The pedestrian's skin, made around the parts its definition file describes so that the two never
// disagree: each part gets a slightly fuller copy of its own superellipsoid, bound to its bone, and
// the vertices near a joint lean towards the bone on the other side so the skin bends there.

#include "Models.h"

#include "assets/Parser.h"
#include "geometry/Generators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <strings.h>

namespace
{

struct PartShape
{
    double size[4] = {0.2, 0.2, 0.2, 2.0}; ///< half sizes a, b, c (m) and exponent
    Vector3 position;                      ///< in the figure's frame (m)
    double rotation[3] = {0.0, 0.0, 0.0};  ///< Euler angles (degrees)
};

struct JointShape
{
    int first = -1;
    int second = -1;
    Vector3 anchor; ///< (m)
};

struct Figure
{
    std::vector<PartShape> parts;
    std::vector<JointShape> joints;
};

bool Is(const char* token, const char* keyword)
{
    return strcasecmp(token, keyword) == 0;
}

/// Reads up to count numbers from the rest of the line.
void ReadNumbers(Parser& parser, double* values, int count)
{
    for (int i = 0; i < count && parser.GetToken(false); ++i)
        values[i] = std::strtod(Parser::Token(), nullptr);
}

void SkipLine(Parser& parser)
{
    while (parser.GetToken(false))
    {
    }
}

Figure ReadFigure(const std::string& path)
{
    const std::wstring wide(path.begin(), path.end());
    Parser parser(wide.c_str());
    if (!parser.IsOpen())
        throw std::runtime_error("cannot read " + path);
    Figure figure;
    while (parser.GetToken(true))
    {
        const bool body = Is(Parser::Token(), "*body");
        const bool joint = Is(Parser::Token(), "*joint");
        if (!body && !joint)
        {
            SkipLine(parser);
            continue;
        }
        if (!parser.GetToken(true) || std::strcmp(Parser::Token(), "{") != 0)
            throw std::runtime_error(path + ": a block without its brace");
        PartShape part;
        JointShape link;
        double pos[3] = {0.0, 0.0, 0.0};
        double first = -1.0, second = -1.0;
        while (parser.GetToken(true) && std::strcmp(Parser::Token(), "}") != 0)
        {
            const char* t = Parser::Token();
            if (body && Is(t, "*size"))
                ReadNumbers(parser, part.size, 4);
            else if (Is(t, "*pos"))
                ReadNumbers(parser, pos, 3);
            else if (body && Is(t, "*rot"))
                ReadNumbers(parser, part.rotation, 3);
            else if (joint && Is(t, "*body0"))
                ReadNumbers(parser, &first, 1);
            else if (joint && Is(t, "*body1"))
                ReadNumbers(parser, &second, 1);
            else
                SkipLine(parser);
        }
        if (body)
        {
            part.position = {pos[0], pos[1], pos[2]};
            if (part.rotation[0] != 0.0 || part.rotation[1] != 0.0 || part.rotation[2] != 0.0)
                throw std::runtime_error(path + ": the skin expects every part unturned");
            figure.parts.push_back(part);
        }
        else
        {
            link.first = static_cast<int>(first);
            link.second = static_cast<int>(second);
            link.anchor = {pos[0], pos[1], pos[2]};
            figure.joints.push_back(link);
        }
    }
    if (figure.parts.empty())
        throw std::runtime_error(path + ": no parts");
    return figure;
}

/// Which skin shader covers a part: bare skin for the head and hands, then shirt, trousers, shoes.
const wchar_t* Clothing(int part)
{
    switch (part)
    {
    case 3:
    case 6:
    case 9:
        return L"skin";
    case 1:
    case 2:
    case 4:
    case 5:
    case 7:
    case 8:
        return L"shirt";
    case 12:
    case 15:
        return L"shoe";
    default:
        return L"trousers";
    }
}

/// The piece of one part: its superellipsoid made fuller (and longer, so that neighbours overlap at
/// the joints), each vertex bound to the part and leaning towards the neighbour of the nearest joint.
Piece PartPiece(const Figure& figure, int index, int meshPart, const Vector3& centre, const Vector3& half,
                double exponent)
{
    const Ptr<Surface> shape = CreateEllipsoidSurface(half.x, half.y, half.z, exponent, 20, 12, true);
    if (!shape)
        throw std::runtime_error("no superellipsoid for the skin");
    Piece piece;
    const auto& own = figure.parts[index];
    for (const auto& v : shape->vertices)
    {
        const Vector3 p = v.position + centre;
        SkinBinding binding{index, index, 0.0};
        for (const auto& j : figure.joints)
        {
            const int other = j.first == index ? j.second : (j.second == index ? j.first : -1);
            if (other < 0 || other >= static_cast<int>(figure.parts.size()))
                continue;
            // Blend over a third of the way from the joint to the part's centre, half and half at
            // the joint itself.
            const double reach = std::max(0.05, 0.35 * Length(j.anchor - own.position));
            const double d = Length(p - j.anchor);
            if (d >= reach)
                continue;
            const double w = 0.5 * (1.0 - d / reach) * (1.0 - d / reach);
            if (w > binding.otherWeight)
                binding = {index, other, w};
        }
        const int point = piece.Point(p);
        piece.points[point].binding = binding;
    }
    for (const auto& f : shape->faces)
        piece.Triangle(f.a, f.b, f.c, meshPart);
    return piece;
}

} // namespace

Ptr<SkinnedSurface> BuildPedestrianSkin(const std::string& definitionPath)
{
    const Figure figure = ReadFigure(definitionPath);
    MeshBuilder mesh;
    const int partCount = static_cast<int>(figure.parts.size());
    // Pieces are added clothing by clothing so that each skin part is one range.
    for (const wchar_t* clothing : {L"skin", L"shirt", L"trousers", L"shoe"})
        for (int i = 0; i < partCount; ++i)
        {
            if (std::wcscmp(Clothing(i), clothing) != 0)
                continue;
            const auto& part = figure.parts[i];
            const bool foot = std::wcscmp(clothing, L"shoe") == 0;
            // Feet keep their soles on the ground; everything else is a little fuller and longer.
            const Vector3 half{part.size[0] * 1.06, part.size[1] * 1.06, part.size[2] * (foot ? 1.0 : 1.15)};
            const double exponent = std::max(2.0, part.size[3]);
            mesh.Add(PartPiece(figure, i, mesh.Part(clothing), part.position, half, exponent), "skin part");
            if (i == 3)
            {
                // A nose, so that the figure shows where it faces.
                const Vector3 nose = part.position + Vector3{part.size[0] * 1.02, 0.0, 0.0};
                Piece piece = PartPiece(figure, i, mesh.Part(clothing), nose, {0.025, 0.014, 0.03}, 2.0);
                for (auto& p : piece.points)
                    p.binding = {i, i, 0.0};
                mesh.Add(piece, "skin nose");
            }
        }
    const Ptr<Surface> built = mesh.Build();
    const std::vector<SkinBinding> bindings = mesh.Bindings();
    if (bindings.size() != static_cast<size_t>(built->vertices.count))
        throw std::logic_error("skin bindings and vertices differ");

    Ptr<SkinnedSurface> skin(new SkinnedSurface);
    skin->vertices.Assign(built->vertices);
    skin->texCoords.Assign(built->texCoords);
    skin->faces.Assign(built->faces);
    skin->texFaces.Assign(built->texFaces);
    skin->parts.Assign(built->parts);
    for (int32_t i = 0; i < built->vertices.count; ++i)
    {
        const auto& b = bindings[static_cast<size_t>(i)];
        SkinVertex record;
        record.rest = built->vertices[i].position;
        record.w0 = 1.0 - b.otherWeight;
        record.w1 = b.otherWeight;
        record.w2 = 0.0;
        record.s[0] = static_cast<uint8_t>(b.bone);
        record.s[1] = static_cast<uint8_t>(b.other);
        record.s[2] = static_cast<uint8_t>(b.bone);
        record.s[3] = static_cast<uint8_t>(b.bone); // weight 1 - w0 - w1 - w2 = 0
        skin->skin.Append(record);
    }
    for (int32_t bone = 0; bone < partCount; ++bone)
    {
        skin->boneIds.Append(bone);
        skin->boneMatrices.Append(Matrix4());
    }
    skin->Update(Surface::UpdateAll);
    return skin;
}
