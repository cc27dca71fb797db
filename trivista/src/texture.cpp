#include <Trivista/exception.h>
#include <Trivista/imagesloader.h>
#include <Trivista/oglrenderer.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/texture.h>

#include <exception>
#include <memory>

namespace {
bool IsCompressed(int Format) {
    return Format == PXF_DXTC1 || Format == PXF_DXTC3 || Format == PXF_DXTC5;
}
}  // namespace

int NextPowerOfTwo(int Value) {
    if (Value <= 1) return Value == 1 ? 1 : 2;
    int power = 1;
    while (power < Value && power <= (1 << 29)) power <<= 1;
    return power < Value ? Value : power;  // beyond the largest int power of two: the value itself
}

void V3D_TEXTURE::CreateFromFile(const std::string& FileName, int Format, unsigned long Flags) {
    SmartPtr<V3D2_IMAGE, ::CRefCount<V3D2_IMAGE> > image(
        V3D_IMAGES_LOADER::Instance()->Load(FileName).release());
    CreateFromImage(*image, Format, Flags, FileName);
}

void V3D_TEXTURE::Make(const MTH_2D_INTEGER& ImageSize, int Format, unsigned long Flags,
                       const std::string& Name) {
    V3D_OGL_RENDERER* renderer = V3D_OGL_RENDERER::Instance();
    try {
        if (IsCompressed(Format) && !renderer->HasCapability(CAPABILITY_S3TC)) Format = PXF_A8R8G8B8;
        MTH_2D_INTEGER size(NextPowerOfTwo(ImageSize.GetX()), NextPowerOfTwo(ImageSize.GetY()));
        if (!(size == ImageSize) && renderer->HasCapability(CAPABILITY_NPOT_TEXTURES)) size = ImageSize;
        *this = renderer->CreateTexture(size, Format, Flags);
    } catch (const std::exception& e) {
        throw V3D_LOADING_FAILED(Name, e.what());
    }
    V3D_I_TEXTURE_BASE& texture = **this;
    if (!Name.empty()) V3D_RESOURCE_MANAGER::Instance()->Add(Name, &texture);
    if (IsCompressed(Format)) texture.m_ImageData = V3D2_IMAGE(texture.m_Size, PXF_A8R8G8B8);
}

void V3D_TEXTURE::CreateFromImage(const V3D2_IMAGE& Image, int Format, unsigned long Flags,
                                  const std::string& Name) {
    Make(Image.GetSize(), Format, Flags, Name);
    (**this).m_ImageData.CopyImage(Image);
    Update(V3D_RECTANGLE(-1, -1, -1, -1));
}

bool V3D_TEXTURE::Find(const std::string& Name) {
    V3D_I_RESOURCE* found = V3D_RESOURCE_MANAGER::Instance()->Get(Name);
    if (found == nullptr) return false;
    if (auto* texture = dynamic_cast<V3D_I_TEXTURE_BASE*>(found)) {
        // The reference Get added becomes this handle's; a handle already on it keeps its own.
        if (static_cast<V3D_I_TEXTURE_BASE*>(*this) == texture)
            texture->Release();
        else
            *this = texture;
        return true;
    }
    // Another kind of resource under that name: not ours to draw with.
    found->Release();
    return false;
}

void V3D_TEXTURE::CreateOrFind(const V3D2_IMAGE& Image, int Format, unsigned long Flags,
                               const std::string& Name) {
    if (!Find(Name)) CreateFromImage(Image, Format, Flags, Name);
}

void V3D_TEXTURE::CreateOrFind(const unsigned char* Pixels, const MTH_2D_INTEGER& Size, int PixelFormat,
                               int Format, unsigned long Flags, const std::string& Name) {
    if (Find(Name)) return;
    Make(Size, Format, Flags, Name);
    UpdateFromPixels(Pixels, Size, PixelFormat);
}

void V3D_TEXTURE::UpdateFromPixels(const unsigned char* Pixels, const MTH_2D_INTEGER& Size, int PixelFormat) {
    V3D_I_TEXTURE_BASE& texture = **this;  // empty handle: the handle's own assertion
    // Converting while copying gives the same pixels as converting first (the resampling picks
    // whole pixels), straight from the caller's bytes without an image of them.
    texture.m_ImageData.CopyImage(Pixels, Size, PixelFormat);
    // At the texture's own size the copy holds the caller's pixels exactly: they go up as they
    // are, in a layout the texture may store without the driver reordering the copy byte by byte.
    if (Size == texture.m_ImageData.GetSize() && texture.UpdateFrom(Pixels, PixelFormat)) return;
    Update(V3D_RECTANGLE(-1, -1, -1, -1));
}

void V3D_TEXTURE::Update(const V3D_RECTANGLE& Rect) {
    V3D_I_TEXTURE_BASE& texture = **this;
    if (Rect.GetWidth() == -1)
        texture.Update(V3D_RECTANGLE(0, 0, texture.GetSize().GetX(), texture.GetSize().GetY()));
    else
        texture.Update(Rect);
}

V3D2_IMAGE& V3D_TEXTURE::GetData() {
    return (**this).GetData();
}

const MTH_2D_INTEGER& V3D_TEXTURE::GetSize() const {
    return (**this).GetSize();
}
