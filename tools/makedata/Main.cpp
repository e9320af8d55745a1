// makedata: writes the bench's generated data files (meshes, the pedestrian's skin, texture images)
// into a data directory.
//
//     makedata <data directory> <pedestrian definition file>

#include "Models.h"

#include "assets/KBQ.h"
#include "assets/KBX.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace
{

// Each char becomes one wchar_t with no decoding, so ASCII paths pass through unchanged.
std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

void Report(const std::string& file, const Surface& surface)
{
    // The first vertex replaces both starting corners, since any real coordinate is below 1e300
    // and above -1e300. A surface without vertices would print these starting values.
    Vector3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const auto& v : surface.vertices)
    {
        lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
        hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
    }
    std::printf("%-26s %6d faces %3d parts  x %8.3f .. %7.3f  y %8.3f .. %7.3f  z %6.3f .. %6.3f\n",
                file.c_str(), surface.faces.count, surface.parts.count, lo.x, hi.x, lo.y, hi.y, lo.z, hi.z);
}

// The folder is already part of mesh.file, so it must exist before this runs. The first failed
// write throws and ends the run; meshes written before it stay on disk.
void WriteMeshes(const std::string& directory, const std::vector<NamedMesh>& meshes)
{
    for (const auto& mesh : meshes)
    {
        const std::string path = directory + "/" + mesh.file;
        if (!WriteKBX(Wide(path).c_str(), *mesh.surface))
            throw std::runtime_error("cannot write " + path);
        Report(mesh.file, *mesh.surface);
    }
}

} // namespace

// Returns 0 on success, 1 when a step throws and 2 for a wrong argument count.
int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: makedata <data directory> <pedestrian definition file>\n");
        return 2;
    }
    try
    {
        const std::string directory = argv[1];
        // Made before anything is written, because WriteTextures and the mesh paths expect their
        // folders to exist. Folders already there are no error.
        for (const char* sub : {"mesh", "multibody", "textures"})
            std::filesystem::create_directories(directory + "/" + sub);
        WriteMeshes(directory, BuildVehicles());
        WriteMeshes(directory, BuildWorlds());
        const Ptr<SkinnedSurface> skin = BuildPedestrianSkin(argv[2]);
        const std::string skinPath = directory + "/multibody/pedestrian.kbq";
        if (!WriteKBQ(Wide(skinPath).c_str(), *skin))
            throw std::runtime_error("cannot write " + skinPath);
        Report("multibody/pedestrian.kbq", *skin);
        WriteTextures(directory);
        // Reached only when WriteTextures has not thrown, so the names are listed after the images
        // are written.
        for (const auto& file : TextureFiles())
            std::printf("%s\n", file.c_str());
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "makedata: %s\n", e.what());
        return 1;
    }
}
