/*
 * Finds the name under which a body is reported by trying several sources in a fixed order, from a
 * given name down to kind and id. PlainName does this for the body alone; BodyName wraps the
 * result in the role the body plays for another one, as part of a figure or as a trailer.
 */
#include "app/BodyNames.h"

#include "body/Body.h"
#include "multibody/MultiBody.h"
#include "vehicle/Car.h"

namespace
{

std::string Lookup(const std::map<const Body*, std::string>& names, const Body* body)
{
    const auto found = names.find(body);
    // A missing entry and an empty name look alike to the callers, which then go on to the next
    // source.
    return found == names.end() ? std::string() : found->second;
}

/// The body's own name without the role it plays for another body.
std::string PlainName(const Body& body, const BodyNaming& naming)
{
    const std::string given = Lookup(naming.given, &body);
    if (!given.empty())
        return given;
    if (dynamic_cast<const MultiBody*>(&body))
        return "pedestrian";
    const std::string mesh = Lookup(naming.meshes, &body);
    if (!mesh.empty())
        return mesh;
    return std::string(body.GetKind() == 2 ? "car" : "body") + " " + std::to_string(body.id);
}

} // namespace

std::string MeshBaseName(const std::wstring& fileName)
{
    const size_t slash = fileName.find_last_of(L"\\/");
    std::wstring base = slash == std::wstring::npos ? fileName : fileName.substr(slash + 1);
    // The cut is at the first dot: "car.v2.kbx" gives "car". Dots in folder names do no harm, as
    // the folders are already gone.
    const size_t dot = base.find(L'.');
    if (dot != std::wstring::npos)
        base.resize(dot);
    std::string name;
    // Each character outside ASCII becomes one underscore, so the name stays plain ASCII.
    for (wchar_t c : base)
        name.push_back(c > 0 && c < 128 ? static_cast<char>(c) : '_');
    return name;
}

std::string BodyName(const Body& body, const std::string& given, const BodyNaming& naming)
{
    // A given name is returned as it is, without a part or trailer suffix.
    if (!given.empty())
        return given;
    if (const MultiBody* figure = dynamic_cast<const MultiBody*>(body.owner))
    {
        // The index counts from 0; a body not found among the parts gets parts.count.
        int32_t part = 0;
        while (part < figure->parts.count && figure->parts[part].body.get() != &body)
            ++part;
        return PlainName(*figure, naming) + " part " + std::to_string(part);
    }
    const std::string name = PlainName(body, naming);
    const Car* car = dynamic_cast<const Car*>(&body);
    // The leader's plain name is used, so in a chain of trailers each names only the one directly
    // ahead.
    if (car && car->leader)
        return name + " (trailer of " + PlainName(*car->leader, naming) + ")";
    return name;
}

std::string BodyName(const Body& body, const BodyNaming& naming)
{
    return BodyName(body, Lookup(naming.given, &body), naming);
}
