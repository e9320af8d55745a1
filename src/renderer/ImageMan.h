#pragma once

#include "foundation/Array.h"
#include "foundation/Ptr.h"
#include "renderer/Image.h"

#include <cstdint>
#include <string>

class TextureDevice;

/// The images of the loaded shaders, one per name (names compared ignoring the case of A-Z), and the
/// inverted state that every image follows.
class ImageMan
{
public:
    ImageMan() = default;
    ImageMan(const ImageMan&) = delete;
    ImageMan& operator=(const ImageMan&) = delete;

    /// The listed image of that name, else a new one loaded from the image directory and listed even
    /// when loading failed (it is then not looked for again until Clear). Null for a null name.
    Image* Add(const wchar_t* name);
    /// Toggles the inverted state and brings every image to it.
    void Invert();
    /// Releases every image.
    void Clear();

    int32_t Count() const { return images.count; }
    Image* At(int32_t i) const { return images[i].get(); }
    bool IsInverted() const { return inverted; }

    std::wstring directory;          ///< second place to look for files, ending with '/'
    TextureDevice* device = nullptr; ///< where textures are made; null: images keep only pixels
    int32_t maxTextureSize = 256;    ///< longest texture side the device takes (pixels)

private:
    Array<Ptr<Image>> images;
    bool inverted = false;
};
