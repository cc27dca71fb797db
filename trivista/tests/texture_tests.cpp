// Textures: sizes and formats chosen from the hardware's capabilities, mipmap levels, names in the
// resource manager, partial and whole uploads read back from OpenGL, and creation failures.
#include <Trivista/materials.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/texture.h>
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <string>
#include <vector>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

// An image in PXF_A8R8G8B8 whose pixel (x, y) is blue x, green y, red x + y, alpha 255 (mod 256).
V3D2_IMAGE Pattern(int w, int h) {
    // Callers compare this image with what OpenGL holds, so its pixels have to differ from one
    // another: a shifted, swapped or badly scaled copy then shows up as wrong bytes.
    V3D2_IMAGE image(MTH_2D_INTEGER(w, h), PXF_A8R8G8B8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Memory order is blue, green, red, alpha, the order in which Texels reads back, so an
            // image and a texture compare byte for byte. The casts wrap: pixel (299, 199) holds
            // blue 43, green 199 and red 498 - 256 = 242.
            const unsigned char p[4] = {(unsigned char)x, (unsigned char)y, (unsigned char)(x + y), 255};
            image.SetPixel(x, y, p);
        }
    return image;
}

// Level `level` of the texture as blue, green, red, alpha bytes.
std::vector<unsigned char> Texels(V3D_TEXTURE& texture, int level = 0) {
    // The OpenGL id belongs to the renderer's class, not to the base the handle converts to, hence
    // the cast. The handle must already hold a created texture, since the result is used at once.
    const auto* renderer = dynamic_cast<V3D_RENDERER_TEXTURE*>(static_cast<V3D_I_TEXTURE_BASE*>(texture));
    glBindTexture(GL_TEXTURE_2D, renderer->GetTextureId());
    GLint w = 0, h = 0;
    // The size is asked of OpenGL for this very level, so smaller mipmap levels get a buffer that
    // fits. A level that was never defined has size 0 and gives an empty vector.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> out(size_t(w) * size_t(h) * 4);
    // Rows are written without padding, which the size of `out` counts on. This is the state for
    // reads only; the unpack alignment used by uploads is separate.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// Unlike in Texels, `level` is a switch and not a level number: true asks about level 0 (width,
// height, internal format), false about the texture object itself, such as GL_TEXTURE_MAX_LEVEL.
GLint Parameter(V3D_TEXTURE& texture, GLenum name, bool level = false) {
    const auto* renderer = dynamic_cast<V3D_RENDERER_TEXTURE*>(static_cast<V3D_I_TEXTURE_BASE*>(texture));
    glBindTexture(GL_TEXTURE_2D, renderer->GetTextureId());
    GLint value = 0;
    if (level)
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    else
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

std::vector<unsigned char> Bytes(const V3D2_IMAGE& image) {
    // Four bytes per pixel are assumed, so only images in a four-byte format may be passed; a
    // PXF_R8G8B8 image would be read past its end.
    const size_t n = size_t(image.GetSize().GetX()) * size_t(image.GetSize().GetY()) * 4;
    return std::vector<unsigned char>(image.GetData(), image.GetData() + n);
}

// Puts the real extension string back, whatever a test made the renderer believe.
struct RealCapabilities {
    // Tests declare this after the GLPanel, so it is destroyed first and the panel still exists
    // while the string is put back. It also runs when an ASSERT leaves the test early.
    ~RealCapabilities() { ExtensionsAs::Set(Renderer(), RealExtensions()); }
};

}  // namespace

TEST(Textures, SizeFollowsTheNonPowerOfTwoCapability) {
    GLPanel panel;
    RealCapabilities restore;
    const V3D2_IMAGE image = Pattern(300, 200);
    struct Case {
        const char* extensions;
        int w, h;
        MTH_2D_INTEGER size;
        MTH_2D_INTEGER want;
    };
    const std::string base = "GL_ARB_vertex_buffer_object GL_ARB_multitexture ";
    // Without the capability each side rises to the next power of two, 300 to 512 and 200 to 256;
    // with it the size is kept. A 256 x 256 image already fits and stays the same either way.
    const Case cases[] = {
        {"", 300, 200, {}, MTH_2D_INTEGER(512, 256)},
        {"GL_ARB_texture_non_power_of_two", 300, 200, {}, MTH_2D_INTEGER(300, 200)},
        {"", 256, 256, {}, MTH_2D_INTEGER(256, 256)},
        {"GL_ARB_texture_non_power_of_two", 256, 256, {}, MTH_2D_INTEGER(256, 256)},
    };
    for (const Case& c : cases) {
        // The string has to be set before the texture is created, because the size is chosen at
        // creation from what the renderer believes it can do.
        ExtensionsAs::Set(Renderer(), base + c.extensions);
        const V3D2_IMAGE source = Pattern(c.w, c.h);
        V3D_TEXTURE texture;
        texture.CreateFromImage(source, PXF_A8R8G8B8, 0, "");
        ASSERT_EQ(texture.GetSize(), c.want) << c.extensions << " " << c.w;
        EXPECT_EQ(Parameter(texture, GL_TEXTURE_WIDTH, true), c.want.GetX());
        EXPECT_EQ(Parameter(texture, GL_TEXTURE_HEIGHT, true), c.want.GetY());
        // The copy is the image resampled by nearest neighbour: x' = trunc(x * w / W) in float.
        const float sx = float(c.w) / float(c.want.GetX()), sy = float(c.h) / float(c.want.GetY());
        for (const auto& xy :
             {std::pair<int, int>{0, 0}, {1, 1}, {511, 255}, {300, 100}, {c.want.GetX() - 1, 7}}) {
            // One list of points serves all the cases, and those outside the wanted size are
            // skipped: (511, 255) and (300, 100) exist only in the 512 x 256 copy.
            if (xy.first >= c.want.GetX() || xy.second >= c.want.GetY()) continue;
            // For (511, 255) in the 512 x 256 copy, 511 * 300 / 512 = 299.41 gives x = 299 and 255
            // * 200 / 256 = 199.22 gives y = 199, the last pixel of the source.
            const int x = int(float(xy.first) * sx), y = int(float(xy.second) * sy);
            unsigned char got[4];
            texture.GetData().GetPixel(xy.first, xy.second, got);
            EXPECT_EQ(got[0], (unsigned char)x) << xy.first;
            EXPECT_EQ(got[1], (unsigned char)y) << xy.second;
            EXPECT_EQ(got[2], (unsigned char)(x + y));
        }
        // What OpenGL holds is the copy.
        EXPECT_EQ(Texels(texture), Bytes(texture.GetData()));
    }
}

TEST(Textures, CompressedFormatNeedsS3tc) {
    GLPanel panel;
    RealCapabilities restore;
    const std::string base = "GL_ARB_vertex_buffer_object GL_ARB_multitexture";
    const V3D2_IMAGE image = Pattern(16, 16);
    {
        // Without the compression extensions the request for PXF_DXTC5 falls back to PXF_A8R8G8B8.
        // Nothing is lost on the way, so the texels can be compared exactly.
        ExtensionsAs::Set(Renderer(), base);
        V3D_TEXTURE texture;
        texture.CreateFromImage(image, PXF_DXTC5, 0, "");
        EXPECT_EQ(texture->GetFormat(), PXF_A8R8G8B8);
        EXPECT_EQ(Parameter(texture, GL_TEXTURE_INTERNAL_FORMAT, true), GL_RGBA8);
        EXPECT_EQ(Texels(texture), Bytes(image));
    }
    ExtensionsAs::Set(Renderer(), base + " GL_ARB_texture_compression GL_EXT_texture_compression_s3tc");
    V3D_TEXTURE texture;
    texture.CreateFromImage(image, PXF_DXTC5, 0, "");
    EXPECT_EQ(texture->GetFormat(), PXF_DXTC5);
    // Only the texture is compressed. The copy kept by the handle stays in PXF_A8R8G8B8 with the
    // exact bytes of the image, which is why the copy and not the texels is compared here.
    EXPECT_EQ(texture.GetData().GetFormat(), PXF_A8R8G8B8);
    EXPECT_EQ(Bytes(texture.GetData()), Bytes(image));
    // ExtensionsAs changes what the renderer believes, not what the driver can do. The context
    // itself is asked, and the internal format is checked only where compression really exists.
    if (QOpenGLContext::currentContext()->hasExtension("GL_EXT_texture_compression_s3tc")) {
        EXPECT_EQ(Parameter(texture, GL_TEXTURE_INTERNAL_FORMAT, true), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    }
}

TEST(Textures, MipmapsOfTwoFiftySixBySixtyFourAreEightLevelsAllRebuiltOnUpdate) {
    GLPanel panel;
    RealCapabilities restore;
    ExtensionsAs::Set(Renderer(), "GL_ARB_vertex_buffer_object GL_ARB_multitexture");  // no automatic mipmaps
    V3D_TEXTURE texture;
    texture.CreateFromImage(Pattern(256, 64), PXF_A8R8G8B8, TEXTURE_MIPMAPS, "");
    EXPECT_TRUE(texture->HasMipmaps());
    EXPECT_FALSE(texture->HasAutoMipmaps());
    // This is the index of the last level, not a count: 256 halves to 1 in 8 steps, so the levels
    // run from 0 to 8. The shorter side reaches 1 at level 6 and stays there.
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MAX_LEVEL), 8);
    // One colour everywhere, one pixel updated: every level is rebuilt from the whole copy.
    V3D2_IMAGE& copy = texture.GetData();
    const unsigned char colour[4] = {10, 200, 90, 255};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) copy.SetPixel(x, y, colour);
    texture.Update(V3D_RECTANGLE(0, 0, 1, 1));
    // Level 4 is 16 x 4 and level 8 is 1 x 1. Averaging equal pixels gives the same colour, so the
    // expected bytes hold at every level. Had only the given pixel been uploaded, the old pattern
    // would still show.
    for (int level : {0, 4, 8}) {
        const std::vector<unsigned char> texels = Texels(texture, level);
        // An empty buffer means that the level does not exist; without this check the loop below
        // would run zero times and pass.
        ASSERT_FALSE(texels.empty()) << level;
        for (size_t i = 0; i < texels.size(); i += 4)
            ASSERT_EQ((std::vector<unsigned char>{texels[i], texels[i + 1], texels[i + 2], texels[i + 3]}),
                      (std::vector<unsigned char>{10, 200, 90, 255}))
                << "level " << level;
    }
    V3D_TEXTURE plain;
    plain.CreateFromImage(Pattern(4, 4), PXF_A8R8G8B8, 0, "");
    // OpenGL's default here is 1000. A texture with a single level needs 0, or it counts as
    // incomplete when a mipmap filter is used.
    EXPECT_EQ(Parameter(plain, GL_TEXTURE_MAX_LEVEL), 0);
}

TEST(Textures, UpdateUploadsItsRectangleOrTheWholeCopyAndRefusesOutside) {
    GLPanel panel;
    Renderer();
    const V3D2_IMAGE image = Pattern(4, 4);
    V3D_TEXTURE texture;
    texture.CreateFromImage(image, PXF_A8R8G8B8, 0, "");
    ASSERT_EQ(Texels(texture), Bytes(image));
    const unsigned char white[4] = {255, 255, 255, 255};
    // The whole copy turns white but only a 2 x 2 corner is uploaded, so copy and texture differ
    // on purpose: the 12 other texels must still show the pattern.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) texture.GetData().SetPixel(x, y, white);
    texture.Update(V3D_RECTANGLE(0, 0, 2, 2));
    std::vector<unsigned char> want = Bytes(image);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int b = 0; b < 4; ++b) want[size_t(y * 4 + x) * 4 + b] = 255;
    EXPECT_EQ(Texels(texture), want);
    // The first two reach past the far edges and the third starts left of the texture. The last
    // shows that negative values in general do not stand for the whole texture; only four times -1
    // does, as used further down.
    for (const V3D_RECTANGLE& outside : {V3D_RECTANGLE(3, 3, 2, 2), V3D_RECTANGLE(0, 0, 5, 5),
                                         V3D_RECTANGLE(-1, 0, 2, 2), V3D_RECTANGLE(-2, -2, -2, -2)}) {
        try {
            texture.Update(outside);
            ADD_FAILURE() << "no assertion";
        } catch (const V3D_ASSERT_EXCEPTION& e) {
            // The message is searched only up to the opening bracket; what follows it is left out
            // of the comparison.
            EXPECT_NE(std::string(e.what()).find(
                          "V3D_RECTANGLE(0, 0, m_Size.x, m_Size.y).Intersects(Rect) == INT_IN"
                          "\n\nRivozi3V\\RendererTexture ("),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(Texels(texture), want);  // nothing uploaded
    // Four times -1 uploads the whole copy, so the 12 texels that still held the pattern become
    // white as well.
    texture.Update(V3D_RECTANGLE(-1, -1, -1, -1));
    EXPECT_EQ(Texels(texture), Bytes(texture.GetData()));
}

TEST(Textures, UpdateFromUploadsTheWholeTextureInTheGivenLayoutOrDeclines) {
    GLPanel panel;
    RealCapabilities restore;
    Renderer();
    // R, G, B, A bytes into a PXF_A8R8G8B8 texture: the same colours read back blue first.
    V3D_TEXTURE texture;
    texture.CreateFromImage(Pattern(4, 4), PXF_A8R8G8B8, 0, "");
    std::vector<unsigned char> rgba, bgra;
    // The four channels follow different formulas, so that a swap is noticed, and none leaves 0 to
    // 255: pixel 0 is sent as 5, 0, 250, 255 and must read back as 250, 0, 5, 255.
    for (int i = 0; i < 16; ++i) {
        const unsigned char r = (unsigned char)(10 * i + 5), g = (unsigned char)(3 * i),
                            b = (unsigned char)(250 - 9 * i), a = (unsigned char)(255 - i);
        rgba.insert(rgba.end(), {r, g, b, a});
        bgra.insert(bgra.end(), {b, g, r, a});
    }
    EXPECT_TRUE(texture->UpdateFrom(rgba.data(), PXF_R8G8B8A8));
    EXPECT_EQ(Texels(texture), bgra);

    // Rows of 9 bytes (3 x 3 of PXF_R8G8B8) are read packed, and the unpack alignment is put back.
    V3D_TEXTURE rgb;
    rgb.CreateFromImage(V3D2_IMAGE(MTH_2D_INTEGER(3, 3), PXF_R8G8B8), PXF_R8G8B8, 0, "");
    // UpdateFrom is given no size and reads as many pixels as the texture has. Were the size
    // rounded up to 4 x 4, it would read 48 bytes from a buffer of 27, so the test stops here
    // instead.
    ASSERT_EQ(rgb.GetSize(), MTH_2D_INTEGER(3, 3));
    std::vector<unsigned char> bgr, wanted;
    for (int i = 0; i < 9; ++i) {
        const unsigned char b = (unsigned char)(9 * i + 1), g = (unsigned char)(9 * i + 2),
                            r = (unsigned char)(9 * i + 3);
        bgr.insert(bgr.end(), {b, g, r});
        // The format has no alpha, and OpenGL returns 255 for a channel that is not there.
        wanted.insert(wanted.end(), {b, g, r, 255});
    }
    EXPECT_TRUE(rgb->UpdateFrom(bgr.data(), PXF_R8G8B8));
    EXPECT_EQ(Texels(rgb), wanted);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // 4 is OpenGL's default. With it, rows of 9 bytes would be taken as 12 bytes apart, so the
    // upload has to change it and then restore it for later uploads.
    EXPECT_EQ(alignment, 4);

    // Declined, nothing uploaded: no pixels, a compressed layout, levels OpenGL does not rebuild.
    EXPECT_FALSE(texture->UpdateFrom(nullptr, PXF_R8G8B8A8));
    EXPECT_FALSE(texture->UpdateFrom(rgba.data(), PXF_DXTC1));
    EXPECT_EQ(Texels(texture), bgra);
    ExtensionsAs::Set(Renderer(), "GL_ARB_vertex_buffer_object GL_ARB_multitexture");  // no automatic mipmaps
    V3D_TEXTURE mipmapped;
    mipmapped.CreateFromImage(Pattern(4, 4), PXF_A8R8G8B8, TEXTURE_MIPMAPS, "");
    const std::vector<unsigned char> before = Texels(mipmapped);
    EXPECT_FALSE(mipmapped->UpdateFrom(rgba.data(), PXF_R8G8B8A8));
    EXPECT_EQ(Texels(mipmapped), before);
}

TEST(Textures, NamesCreateOrFindAndMaterialsUnderTheName) {
    GLPanel panel;
    Renderer();
    V3D_RESOURCE_MANAGER* manager = V3D_RESOURCE_MANAGER::Instance();
    {
        V3D_TEXTURE unnamed;
        unnamed.CreateFromImage(Pattern(2, 2), PXF_A8R8G8B8, 0, "");
        // An empty name means no registration, so unnamed textures cannot find or replace one
        // another.
        EXPECT_EQ(manager->Get(""), nullptr);
    }
    GLuint id = 0;
    {
        V3D_TEXTURE first, second;
        first.CreateOrFind(Pattern(2, 2), PXF_A8R8G8B8, 0, "slice");
        second.CreateOrFind(Pattern(8, 8), PXF_A8R8G8B8, 0, "slice");
        EXPECT_EQ(static_cast<V3D_I_TEXTURE_BASE*>(first), static_cast<V3D_I_TEXTURE_BASE*>(second));
        // One reference per handle: creation gives the first and finding the name adds the second.
        // The manager itself holds none.
        EXPECT_EQ(first->GetRefCount(), 2);
        EXPECT_EQ(second.GetSize(), MTH_2D_INTEGER(2, 2));             // found: the new image is not used
        second.CreateOrFind(Pattern(8, 8), PXF_A8R8G8B8, 0, "slice");  // already held: no extra reference
        EXPECT_EQ(first->GetRefCount(), 2);
        // The id is kept as a plain number, because the object that owns it is gone when OpenGL is
        // asked about it after the block.
        id = dynamic_cast<V3D_RENDERER_TEXTURE*>(static_cast<V3D_I_TEXTURE_BASE*>(first))->GetTextureId();
        EXPECT_TRUE(glIsTexture(id));
    }
    // Both handles gone: deleted once (the sanitizer sees a second deletion), name and texture too.
    EXPECT_EQ(manager->Get("slice"), nullptr);
    EXPECT_FALSE(glIsTexture(id));

    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    auto* material = new V3D_MATERIAL(grey, grey, grey, 10, grey);
    manager->Add("shared", material);
    {
        V3D_TEXTURE texture;
        texture.CreateOrFind(Pattern(2, 2), PXF_A8R8G8B8, 0, "shared");
        ASSERT_NE(static_cast<V3D_I_TEXTURE_BASE*>(texture), nullptr);
        // The name leads to a resource that is not a texture. The reference taken by looking it up
        // must be given back, or the material would stay at 2 and the final Release would not
        // delete it.
        EXPECT_EQ(material->GetRefCount(), 1);
        V3D_I_RESOURCE* found = manager->Get("shared");
        EXPECT_EQ(found, static_cast<V3D_I_RESOURCE*>(static_cast<V3D_I_TEXTURE_BASE*>(texture)));
        // Get counted a reference; without this Release the texture would outlive its handle.
        found->Release();
    }
    // The texture took over the name, but the material is still alive through the reference it was
    // created with, and that is dropped here.
    material->Release();
}

TEST(Textures, CreationFailuresLeaveTheHandleAsItWas) {
    GLPanel panel;
    V3D_OGL_RENDERER::Destroy();  // a fresh renderer, not initialised
    V3D_TEXTURE texture;
    try {
        texture.CreateFromImage(Pattern(4, 4), PXF_A8R8G8B8, 0, "early");
        ADD_FAILURE() << "no exception";
    } catch (const V3D_LOADING_FAILED& e) {
        const std::string text = e.what();
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the message free.
        EXPECT_EQ(text.rfind("Erreur dans le chargement de early\n\nCondition non satisfaite\n\n"
                             "m_Capabilities.find(Cap) != m_Capabilities.end()",
                             0),
                  0u)
            << text;
    }
    // The failed creation leaves neither a half-built texture in the handle nor its name in the
    // manager.
    EXPECT_EQ(static_cast<V3D_I_TEXTURE_BASE*>(texture), nullptr);
    EXPECT_EQ(V3D_RESOURCE_MANAGER::Instance()->Get("early"), nullptr);
    Renderer();
    EXPECT_THROW(texture.CreateFromFile("/nonexistent/picture.png", PXF_A8R8G8B8, 0), V3D_LOADING_FAILED);
    EXPECT_EQ(static_cast<V3D_I_TEXTURE_BASE*>(texture), nullptr);
    // An empty handle answers with an assertion, not by following a null pointer.
    EXPECT_THROW(texture.GetSize(), V3D_ASSERT_EXCEPTION);
    EXPECT_THROW(texture.Update(V3D_RECTANGLE(-1, -1, -1, -1)), V3D_ASSERT_EXCEPTION);

    // One pixel wider than OpenGL takes: refused by its limit, named, before OpenGL sees it.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    // glGetError returns one pending error per call, so it is called until none is left. An error
    // found after the creation below then comes from that creation.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Each side is tried on its own. The other side is 1, which keeps the image down to a thin
    // strip in memory.
    for (const MTH_2D_INTEGER size : {MTH_2D_INTEGER(largest + 1, 1), MTH_2D_INTEGER(1, largest + 1)}) {
        try {
            texture.CreateFromImage(Pattern(size.GetX(), size.GetY()), PXF_A8R8G8B8, 0, "wide");
            ADD_FAILURE() << "no exception";
        } catch (const V3D_LOADING_FAILED& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Erreur dans le chargement de wide\n\nTexture de " + std::to_string(size.GetX()) +
                          " x " + std::to_string(size.GetY()) +
                          " pixels trop grande : OpenGL n'accepte pas plus de " + std::to_string(largest) +
                          " pixels de côté (GL_MAX_TEXTURE_SIZE)");
        }
        EXPECT_EQ(static_cast<V3D_I_TEXTURE_BASE*>(texture), nullptr);
        EXPECT_EQ(V3D_RESOURCE_MANAGER::Instance()->Get("wide"), nullptr);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    struct Case {
        int value, want;
    };
    // Exact powers of two are returned unchanged, 1 included, and one more pixel doubles the
    // result: 513 gives 1024. Zero gives 2, not 1.
    for (const Case& c :
         {Case{0, 2}, Case{1, 1}, Case{2, 2}, Case{5, 8}, Case{8, 8}, Case{300, 512}, Case{513, 1024}})
        EXPECT_EQ(NextPowerOfTwo(c.value), c.want) << c.value;
}
