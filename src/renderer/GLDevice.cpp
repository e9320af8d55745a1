/*
 * Wraps an OpenGL context made through SDL and turns the renderer's requests into fixed-function
 * GL calls. CreateContext comes first, then DefaultState, which reads the driver's limits and sets
 * the state the drawing passes build on. A pass picks its state with one of the state routines,
 * points GL at the batch with SetArrays and then draws. The stencil routines share one convention:
 * the buffer is cleared to StencilLit, shadow volumes move a pixel away from it, and the receiver
 * pass tests for the difference.
 */
#include "renderer/GLDevice.h"

#include "foundation/Log.h"
#include "renderer/Image.h"
#include "renderer/RenderBatch.h"
#include "renderer/Renderer.h"
#include "renderer/Shader.h"

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif

namespace
{

constexpr float MaxAnisotropyCap = 16.0f;
// Halfway up an 8-bit stencil, which leaves 127 steps up and 128 steps down before GL_INCR or
// GL_DECR clamps and loses counts.
constexpr GLint StencilLit = 128; ///< stencil value of a pixel outside every shadow volume

// glGetString gives null when no context is current, so callers test the result before using it.
const char* GLText(GLenum name)
{
    return reinterpret_cast<const char*>(glGetString(name));
}

/// Mesa's software rasterisers: there an anisotropic texture sample costs several trilinear ones (at any
/// degree above 1 a frame of test 9 took three times as long), so textures are filtered trilinearly.
bool IsSoftwareRasteriser()
{
    const char* renderer = GLText(GL_RENDERER);
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                        std::strstr(renderer, "swrast"));
}

void SetCapability(GLenum capability, bool on)
{
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

void SetClientArray(GLenum array, bool on)
{
    if (on)
        glEnableClientState(array);
    else
        glDisableClientState(array);
}

// Lighting takes its material colour from the vertex colours through GL_COLOR_MATERIAL, so the
// four switches go together. With the colour array off, GL uses the single colour last set with
// glColor, which unlit drawing relies on.
void LightingArrays(bool on)
{
    SetCapability(GL_LIGHTING, on);
    SetCapability(GL_COLOR_MATERIAL, on);
    SetClientArray(GL_NORMAL_ARRAY, on);
    SetClientArray(GL_COLOR_ARRAY, on);
}

void Texturing(bool on)
{
    SetCapability(GL_TEXTURE_2D, on);
    SetClientArray(GL_TEXTURE_COORD_ARRAY, on);
}

// Callback for BuildMipmaps: it sends one level to whichever texture is bound, so CreateTexture
// binds its new texture first.
void UploadLevel(void*, int32_t level, int32_t width, int32_t height, const uint32_t* pixels)
{
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

} // namespace

// An older context must be destroyed first, since success overwrites the stored pointer. On
// failure the reason is logged and context keeps its earlier value.
bool GLDevice::CreateContext(SDL_Window* window)
{
    if (!window)
        return false;
    // The same attributes the window was made with, so that the context matches its visual; no
    // destination alpha is needed.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GLContext created = SDL_GL_CreateContext(window);
    if (!created)
    {
        LogPrintf(L"... GLDevice::CreateContext failed <%s>", SDL_GetError());
        return false;
    }
    // A context that cannot be made current is deleted here, because it has not been stored yet
    // and nothing else could free it.
    if (SDL_GL_MakeCurrent(window, created) != 0)
    {
        LogPrintf(L"... GLDevice::CreateContext failed <%s>", SDL_GetError());
        SDL_GL_DeleteContext(created);
        return false;
    }
    context = created;
    // What the window's framebuffer really has, whatever was asked for.
    GLint depthBits = 0;
    GLint stencilBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    // StencilLit is 128, which needs the eighth bit: with 7 bits the largest value is 127.
    stencilAvailable = stencilBits >= 8;
    LogPrintf(L"gl_depth_bits   - %d", depthBits);
    LogPrintf(L"gl_stencil_bits - %d", stencilBits);
    return true;
}

void GLDevice::DestroyContext()
{
    if (!context)
        return;
    // The context is released from the thread before it is deleted. Clearing the pointer lets a
    // second call return at once and turns the other routines off.
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
    context = nullptr;
}

void GLDevice::Swap(SDL_Window* window)
{
    if (!context || !window)
        return;
    // Waits until the frame's commands are done, so drawing is complete before the buffers are
    // swapped.
    glFinish();
    SDL_GL_SwapWindow(window);
}

void GLDevice::LogInformation()
{
    if (const char* vendor = GLText(GL_VENDOR))
        LogPrintf(L"gl_vendor       - %s", vendor);
    // The renderer line also tells whether this is a software rasteriser (llvmpipe on headless
    // machines), which is used as it is.
    if (const char* renderer = GLText(GL_RENDERER))
        LogPrintf(L"gl_renderer     - %s", renderer);
    if (const char* version = GLText(GL_VERSION))
        LogPrintf(L"gl_version      - %s", version);
    const char* extensions = GLText(GL_EXTENSIONS);
    if (!extensions)
        return;
    // The extension string is one list of names separated by spaces. A name is logged at the space
    // or terminating zero after it, so the last one is not lost; doubled spaces give an empty
    // name, which is skipped.
    std::string name;
    for (const char* c = extensions;; ++c)
    {
        if (*c == ' ' || *c == 0)
        {
            if (!name.empty())
                LogPrintf(L"gl_extension    - %s", name.c_str());
            name.clear();
            if (*c == 0)
                break;
        }
        else
            name.push_back(*c);
    }
}

void GLDevice::DefaultState()
{
    // The limits are set back before the context check, so that callers without a context still
    // read usable values and a new context does not inherit those of the old one.
    maxTextureSize = 256;
    maxAnisotropy = 1.0f;
    anisotropySupported = false;
    if (!context)
        return;
    LogInformation();

    glEnable(GL_DEPTH_TEST);
    // Less-or-equal lets geometry drawn again at the same depth pass, as the shadow receivers are.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glShadeModel(GL_SMOOTH);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    if (size > 0)
        maxTextureSize = size;
    // Filled triangles are pushed back in proportion to their depth slope, so edge lines lying on
    // them win the depth test; lines are not moved by this offset.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 0.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClearDepth(1.0);
    glClearStencil(StencilLit);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glAlphaFunc(GL_ALWAYS, 1.0f);
    glReadBuffer(GL_BACK);
    glDrawBuffer(GL_BACK);
    StateReset();

    const char* extensions = GLText(GL_EXTENSIONS);
    if (extensions && std::strstr(extensions, "GL_EXT_texture_filter_anisotropic"))
    {
        anisotropySupported = true;
        GLfloat largest = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
        // A driver offering 32 gives 16, one offering 8 gives 8, and a software rasteriser gives
        // 1, which switches the effect off.
        maxAnisotropy = IsSoftwareRasteriser() ? 1.0f : std::min(largest, MaxAnisotropyCap);
    }
}

// Leaves culling, blending, lighting and texturing as they are; the routines that need them set
// them.
void GLDevice::StateReset()
{
    if (!context)
        return;
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, StencilLit, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    // With a zero mask neither drawing nor clearing changes the stencil; ShadowVolumeState and
    // Clear open it when they need to.
    glStencilMask(0);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glPolygonOffset(1.0f, 0.0f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void GLDevice::ImmediateColourState(const double colour[4], bool lit, int32_t texture)
{
    if (!context)
        return;
    // A translucent colour is blended and leaves depth alone, so that what lies behind it can
    // still be drawn later.
    if (colour[3] < 1.0)
    {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
    }
    else
    {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
    glColor4dv(colour);
    LightingArrays(lit);
    // The texture shows only on lit drawing, and -1 stands for no texture. An unlit call ends with
    // texturing off whatever texture is given.
    if (lit && texture != -1)
    {
        Texturing(true);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        return;
    }
    Texturing(false);
}

void GLDevice::LightSwitch(bool on, const LightColours& lights)
{
    if (!context)
        return;
    if (!on)
    {
        glDisable(GL_LIGHT0);
        return;
    }
    // GL takes floats here, while LightColours is converted value by value. The light's position
    // is set in LoadCamera.
    GLfloat ambient[4];
    GLfloat diffuse[4];
    for (int i = 0; i < 4; ++i)
    {
        ambient[i] = static_cast<GLfloat>(lights.ambient[i]);
        diffuse[i] = static_cast<GLfloat>(lights.diffuse[i]);
    }
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
}

void GLDevice::ApplyShader(const Shader& shader)
{
    if (!context)
        return;
    // Any other cull value draws both sides.
    SetCapability(GL_CULL_FACE, shader.cull == Shader::CullFront || shader.cull == Shader::CullBack);
    if (shader.cull == Shader::CullFront)
        glCullFace(GL_FRONT);
    else if (shader.cull == Shader::CullBack)
        glCullFace(GL_BACK);

    if (shader.transparent)
    {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
    }
    else
    {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
    // Comes after the blending choice because it only takes depth writes away: an opaque shader
    // without depthWrite writes no depth, and a transparent one writes none in either case.
    if (!shader.depthWrite)
        glDepthMask(GL_FALSE);

    if (shader.fence)
    {
        glEnable(GL_ALPHA_TEST);
        // Fragments with an alpha of 0.5 or less are dropped altogether, so the holes write no
        // depth either.
        glAlphaFunc(GL_GREATER, 0.5f);
    }
    else
    {
        glDisable(GL_ALPHA_TEST);
        glAlphaFunc(GL_ALWAYS, 1.0f);
    }

    LightingArrays(shader.lighting != 0);

    Image* image = shader.image.get();
    // An image without a GL texture (-1) is drawn untextured, in the plain colours.
    if (image && image->texture != -1)
    {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image->texture));
        Texturing(true);
    }
    else
        Texturing(false);
}

void GLDevice::LineState()
{
    if (!context)
        return;
    LightingArrays(false);
    Texturing(false);
}

// The pointers lead straight into the batch's memory, which GL reads during the draw calls, so the
// batch must stay in place until those are done. Arrays that are switched off are ignored.
void GLDevice::SetArrays(const RenderBatch& batch)
{
    if (!context)
        return;
    glVertexPointer(3, GL_DOUBLE, 3 * sizeof(double), batch.positions);
    glNormalPointer(GL_DOUBLE, 3 * sizeof(double), batch.normals);
    glTexCoordPointer(2, GL_DOUBLE, 2 * sizeof(double), batch.texturePoints);
    glColorPointer(4, GL_DOUBLE, 4 * sizeof(double), batch.colours);
}

void GLDevice::Colour(const double colour[4])
{
    if (context)
        glColor4dv(colour);
}

void GLDevice::DrawTriangles(const RenderBatch& batch)
{
    if (context && batch.triangleIndexCount > 0)
        glDrawElements(GL_TRIANGLES, batch.triangleIndexCount, GL_UNSIGNED_INT, batch.triangleIndices);
}

void GLDevice::DrawLines(const RenderBatch& batch)
{
    if (context && batch.lineIndexCount > 0)
        glDrawElements(GL_LINES, batch.lineIndexCount, GL_UNSIGNED_INT, batch.lineIndices);
}

// Prepares depth-fail counting: volume faces touch only the stencil, with colour and depth writes
// masked. ShadowVolumeFaces must follow to choose the faces and the stencil operation.
void GLDevice::ShadowVolumeState()
{
    if (!context)
        return;
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, StencilLit, ~0u);
    glStencilMask(~0u);
    glDepthMask(GL_FALSE);
    // A volume face at exactly the depth of the scene fails GL_LESS and is counted as hidden.
    glDepthFunc(GL_LESS);
    glPolygonOffset(2.0f, 0.0f);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    LightingArrays(false);
    Texturing(false);
}

// Back faces add one where they lie behind the scene, front faces take one away. A surface inside
// one volume has only the back face behind it, so 128 becomes 129. In front of the volume both lie
// behind it, giving 129 and then 128 again; beyond the volume neither does, and it stays 128.
void GLDevice::ShadowVolumeFaces(bool cullFront)
{
    if (!context)
        return;
    glCullFace(cullFront ? GL_FRONT : GL_BACK);
    glStencilOp(GL_KEEP, cullFront ? GL_INCR : GL_DECR, GL_KEEP);
}

// Lighting and texturing are not touched, so they stay off from ShadowVolumeState and the
// receivers take the flat colour. Depth function and offset equal those of the colour pass, so the
// same triangles land on the same depth and pass.
void GLDevice::ShadowReceiverState()
{
    if (!context)
        return;
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_NOTEQUAL, StencilLit, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(0);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glPolygonOffset(1.0f, 0.0f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Only the view goes into the modelview matrix, so vertices have to arrive in world coordinates.
// That matrix must be loaded before the light position is set, because GL transforms the position
// at that moment.
void GLDevice::LoadCamera(const double* projection, const double* view, const double eye[3])
{
    if (!context)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view);
    // Given under the view matrix, the position is in world coordinates: the light sits at the eye.
    const GLfloat position[4] = {static_cast<GLfloat>(eye[0]), static_cast<GLfloat>(eye[1]),
                                 static_cast<GLfloat>(eye[2]), 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
}

// With both matrices at identity, vertices are read as normalised device coordinates, from -1 to 1
// across the viewport.
void GLDevice::LoadIdentity()
{
    if (!context)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void GLDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (context)
        glViewport(x, y, width, height);
}

void GLDevice::Clear(bool withStencil)
{
    if (!context)
        return;
    if (withStencil)
    {
        // glClear obeys the write masks, so the stencil mask is opened for the clear and shut
        // again. The colour and depth masks have to be open already, as StateReset leaves them.
        glStencilMask(~0u);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glStencilMask(0);
    }
    else
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GLDevice::BeginOverlay(int32_t width, int32_t height, int32_t texture)
{
    if (!context)
        return;
    StateReset();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // The y-down projection reverses the winding of triangles, so culling could drop the visible
    // ones.
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    LightingArrays(false);
    // Vertex colours without lighting.
    SetClientArray(GL_COLOR_ARRAY, true);
    Texturing(texture >= 0);
    if (texture >= 0)
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Pixel (0, 0) becomes the top left corner: in an 800 x 600 area (400, 300) maps to the centre
    // and (800, 600) to the bottom right.
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void GLDevice::DrawOverlayRun(const OverlayVertex* vertices, const uint16_t* indices,
                              const OverlayCommand& run, int32_t height)
{
    if (!context || run.indexCount == 0)
        return;
    // Indices count from the run's first vertex, so the offset goes into the array pointers. This
    // lets 16-bit indices serve lists of more than 65536 vertices.
    const OverlayVertex* first = vertices + run.vertexOffset;
    glVertexPointer(2, GL_FLOAT, sizeof(OverlayVertex), &first->x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(OverlayVertex), &first->u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(OverlayVertex), &first->colour);
    // GL counts scissor rows from the bottom.
    const GLint left = static_cast<GLint>(run.clip[0]);
    // With a height of 600 and a clip from y 100 to 150, the box starts at row 450 and is 50 high.
    // GL rejects a negative size; GLRenderer::DrawOverlay skips such clips beforehand.
    const GLint bottom = static_cast<GLint>(static_cast<float>(height) - run.clip[3]);
    glScissor(left, bottom, static_cast<GLsizei>(run.clip[2] - run.clip[0]),
              static_cast<GLsizei>(run.clip[3] - run.clip[1]));
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(run.indexCount), GL_UNSIGNED_SHORT,
                   indices + run.firstIndex);
}

void GLDevice::EndOverlay()
{
    if (!context)
        return;
    // Undoes what BeginOverlay changed outside StateReset's reach; StateReset then brings depth
    // writes back.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_POLYGON_OFFSET_FILL);
    SetClientArray(GL_COLOR_ARRAY, false);
    Texturing(false);
    StateReset();
}

int32_t GLDevice::CreatePlainTexture(int32_t width, int32_t height, const uint32_t* pixels)
{
    if (!context || !pixels || width <= 0 || height <= 0 || width > maxTextureSize || height > maxTextureSize)
        return -1;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The unpack settings belong to the whole context, so they are set before the upload: rows
    // follow one another without gaps.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // GL's default minifying filter wants mip-maps; with only level 0 the texture would be
    // incomplete and not sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return static_cast<int32_t>(name);
}

int32_t GLDevice::CreateTexture(int32_t width, int32_t height, const uint32_t* pixels)
{
    if (!context || !pixels)
        return -1;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // A plain filter holds until the mip chain is there. The trilinear one takes over only when
    // BuildMipmaps succeeds, since a missing level would make the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (BuildMipmaps(width, height, pixels, UploadLevel, nullptr))
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        if (anisotropySupported)
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, maxAnisotropy);
    }
    return static_cast<int32_t>(name);
}

void GLDevice::DeleteTexture(int32_t texture)
{
    // -1 is ignored, and without a context nothing is left to delete, since the texture went with
    // it.
    if (!context || texture < 0)
        return;
    const GLuint name = static_cast<GLuint>(texture);
    glDeleteTextures(1, &name);
}

void GLDevice::BindTexture(int32_t texture)
{
    if (context && texture >= 0)
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
}
