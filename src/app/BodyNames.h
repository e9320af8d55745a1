#pragma once

#include <map>
#include <string>

class Body;
class Simulation;

/// What names the bodies of a built scene: the mesh file each body was made from, and names a
/// scenario gives (either may be missing for a body).
struct BodyNaming
{
    std::map<const Body*, std::string> meshes; ///< mesh base name ("car009"), by body
    std::map<const Body*, std::string> given;  ///< a name set by the scene's author, by body
};

/// The base name of a mesh file: "data\\mesh\\car009.kbx" gives "car009".
std::string MeshBaseName(const std::wstring& fileName);

/// The name of body in reports, summaries and plots: given when not empty; else for a multibody
/// "pedestrian"; for a member of a multibody its name and the part's index ("pedestrian part 3");
/// for a car coupled behind a leader "car008 (trailer of car005)"; else its mesh base name, and
/// without one its kind and id ("car 2", "body 4").
std::string BodyName(const Body& body, const std::string& given, const BodyNaming& naming);

/// BodyName with the given name from naming.
std::string BodyName(const Body& body, const BodyNaming& naming);
