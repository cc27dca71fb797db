// Textures: an OpenGL 2D texture with a software copy of its pixels that callers edit and then
// upload, whole or in part. Named resources, held through V3D_TEXTURE (texture.h).
#pragma once

#include <GL/gl.h>
#include <Maths/mth_point.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/rectangle.h>
#include <Trivista/resource.h>

// Creation flags.
enum V3D_TEXTURE_FLAGS { TEXTURE_MIPMAPS = 1 };

class V3D_I_TEXTURE_BASE : public V3D_I_RESOURCE {
  public:
    // The software copy is a zeroed image of Size in Format.
    V3D_I_TEXTURE_BASE(const MTH_2D_INTEGER& Size, int Format, bool HasMipmaps, bool AutoMipmaps)
        : m_Format(Format),
          m_Size(Size),
          m_ImageData(Size, Format),
          m_HasMipmaps(HasMipmaps),
          m_AutoMipmaps(AutoMipmaps) {}

    // Uploads the part Rect of the software copy (context current).
    virtual void Update(const V3D_RECTANGLE& Rect) = 0;
    // Uploads the whole texture from Pixels, the texture's size in Format, which hold exactly what
    // the software copy holds (the caller has just filled the copy from them): a layout OpenGL
    // stores without converting spares the driver a swizzle of the copy. False, nothing uploaded,
    // where this texture cannot take them so; the caller then uploads the copy with Update.
    [[nodiscard]] virtual bool UpdateFrom(const unsigned char* /*Pixels*/, int /*Format*/) { return false; }

    int GetFormat() const { return m_Format; }
    const MTH_2D_INTEGER& GetSize() const { return m_Size; }
    V3D2_IMAGE& GetData() { return m_ImageData; }
    bool HasMipmaps() const { return m_HasMipmaps; }
    bool HasAutoMipmaps() const { return m_AutoMipmaps; }

  protected:
    ~V3D_I_TEXTURE_BASE() override = default;

    friend class V3D_TEXTURE;  // replaces the copy of a compressed texture
    int m_Format;
    MTH_2D_INTEGER m_Size;
    V3D2_IMAGE m_ImageData;
    bool m_HasMipmaps;
    bool m_AutoMipmaps;
};

class V3D_RENDERER_TEXTURE : public V3D_I_TEXTURE_BASE {
  public:
    V3D_RENDERER_TEXTURE(const MTH_2D_INTEGER& Size, int Format, bool HasMipmaps, bool AutoMipmaps,
                         GLuint Texture)
        : V3D_I_TEXTURE_BASE(Size, Format, HasMipmaps, AutoMipmaps), m_Texture(Texture) {}

    // V3D_ASSERT_EXCEPTION when Rect is not inside the texture (nothing uploaded). A compressed copy
    // goes through glCompressedTexSubImage2DARB; mipmaps that OpenGL does not regenerate are all
    // rebuilt from the whole copy with gluBuild2DMipmaps, whatever Rect.
    void Update(const V3D_RECTANGLE& Rect) override;
    // A plain glTexSubImage2D of the whole texture from Pixels; false for a null pointer, a
    // compressed texture or format, or mipmaps that OpenGL does not regenerate.
    [[nodiscard]] bool UpdateFrom(const unsigned char* Pixels, int Format) override;

    GLuint GetTextureId() const { return m_Texture; }

  protected:
    // Deletes the OpenGL texture (context current).
    ~V3D_RENDERER_TEXTURE() override;

  private:
    friend class V3D_OGL_RENDERER;  // names the texture once the object exists
    GLuint m_Texture;
};
