// The handle on a texture: copies share it, the last one deletes it (the OpenGL texture with it,
// so the context must be current then) and unregisters its name. Handles made by creation and
// handles on the same texture found by name share one ownership.
#pragma once

#include <Trivista/smartptr.h>
#include <Trivista/texturebase.h>

#include <string>

class V3D_TEXTURE : public SmartPtr<V3D_I_TEXTURE_BASE, CRefCount<V3D_I_TEXTURE_BASE> > {
    using Base = SmartPtr<V3D_I_TEXTURE_BASE, ::CRefCount<V3D_I_TEXTURE_BASE> >;

  public:
    V3D_TEXTURE() = default;
    V3D_TEXTURE(V3D_I_TEXTURE_BASE* Texture) : Base(Texture) {}
    using Base::operator=;

    // Loads the file through the images loader and makes the texture named after it;
    // V3D_LOADING_FAILED from the loader leaves the handle as it was.
    void CreateFromFile(const std::string& FileName, int Format, unsigned long Flags);
    // Creates the texture (sizes rounded up to powers of two unless the hardware takes any size;
    // compressed formats fall back to PXF_A8R8G8B8 without S3TC), registers it under Name when the
    // name is not empty, copies the image into it (resampled by nearest neighbour) and uploads it.
    // A failure of the creation itself: V3D_LOADING_FAILED (Name, its text).
    void CreateFromImage(const V3D2_IMAGE& Image, int Format, unsigned long Flags, const std::string& Name);
    // The texture registered under Name (pixels left as they are); otherwise, or when that name
    // belongs to a resource that is not a texture, a new texture as CreateFromImage makes it.
    void CreateOrFind(const V3D2_IMAGE& Image, int Format, unsigned long Flags, const std::string& Name);
    // The same from Size pixels of PixelFormat at Pixels (rows packed, top first), without an image
    // of them: a new texture is filled as UpdateFromPixels fills it.
    void CreateOrFind(const unsigned char* Pixels, const MTH_2D_INTEGER& Size, int PixelFormat, int Format,
                      unsigned long Flags, const std::string& Name);
    // Fills the software copy from Size pixels of PixelFormat at Pixels (converted, resampled by
    // nearest neighbour to the texture's size) and uploads it. At the texture's own size the pixels
    // themselves go up (unless the texture cannot take them so: compressed, software mipmaps), so
    // they must convert to the copy's format by reordering bytes alone (PXF_R8G8B8A8 for
    // PXF_A8R8G8B8, or the same format).
    void UpdateFromPixels(const unsigned char* Pixels, const MTH_2D_INTEGER& Size, int PixelFormat);
    // Uploads Rect of the software copy; (-1, -1, -1, -1) (width -1) is the whole texture.
    void Update(const V3D_RECTANGLE& Rect);
    V3D2_IMAGE& GetData();
    const MTH_2D_INTEGER& GetSize() const;

  private:
    // Creates and registers the texture for an image of ImageSize (see CreateFromImage), its copy
    // not yet filled.
    void Make(const MTH_2D_INTEGER& ImageSize, int Format, unsigned long Flags, const std::string& Name);
    // Takes the texture registered under Name; false when there is none.
    bool Find(const std::string& Name);
};

// 1 for 1, 2 for 0, otherwise the smallest power of two not below Value.
int NextPowerOfTwo(int Value);
