/*
 * Keeps a list of images searched by name, so that requests for the same name share one image and
 * its texture. New images start in the list's current inverted state.
 */
#include "renderer/ImageMan.h"

#include "foundation/Log.h"
#include "renderer/WideName.h"

Image* ImageMan::Add(const wchar_t* name)
{
    if (!name)
        return nullptr;
    try
    {
        for (const Ptr<Image>& image : images)
        {
            if (WideName::EqualsIgnoreCase(image->name.c_str(), name))
                return image.get();
        }
        Ptr<Image> image(new Image(name, directory.c_str(), inverted, maxTextureSize, device));
        if (!images.Append(image))
            throw std::bad_alloc();
        // The list holds a reference, so the caller can use this plain pointer until Clear drops
        // it.
        return image.get();
    }
    catch (...)
    {
        LogFailure(L"ImageMan::Add");
        return nullptr;
    }
}

void ImageMan::Invert()
{
    inverted = !inverted;
    try
    {
        for (const Ptr<Image>& image : images)
            image->Invert(inverted);
    }
    catch (...)
    {
        LogFailure(L"ImageMan::Invert");
    }
}

void ImageMan::Clear()
{
    images.Resize(0);
}
