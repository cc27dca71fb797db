// One DICOM slice in the 3D scene: a flat quad at the patient positions of the slice's corner
// pixels, textured with the slice's display (window, level and colour table applied), drawn from
// both sides. The slice stays the host's; the model only points to it.
#pragma once

#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>
#include <Trivista/genericmodel.h>
#include <Trivista/texture.h>

#include <array>
#include <string>

class DCM_STRUCT;

class V3D_IMAGE_MODEL : public V3D_MODEL {
  public:
    // Corners: the centres of pixels (0, rows - 1), (0, 0), (columns - 1, rows - 1) and
    // (columns - 1, 0). Rebuilds the image's display and takes the texture-coordinate ranges from
    // its sizes; without an image, a display or with a display of zero size the ranges are 0 and 1.
    // Opacity 0.8. Coinciding corners give a zero normal and a quad that draws nothing.
    V3D_IMAGE_MODEL(MTH_3D_DOUBLE c0, MTH_3D_DOUBLE c1, MTH_3D_DOUBLE c2, MTH_3D_DOUBLE c3,
                    int TransluentLevelLimit, DCM_STRUCT* Image);

    // The quad twice (front along the normal, back against it), white, texture coordinates from
    // the ranges; texturing off afterwards. Context current.
    void Render() override;
    V3D_TEXTURE* GetTexture() override { return &m_Texture; }
    // The texture from an image file (PXF_A8R8G8B8, flags 0, named after the file). An unreadable
    // file: V3D_LOADING_FAILED, the texture kept.
    void LoadTexture(const std::string& Path) override;
    // The texture from a display buffer of Width x Height pixels of bytes R, G, B, A, found under
    // Name when that texture exists already. V3D_ASSERT_EXCEPTION for a null buffer.
    void CreateTexture(const unsigned char* Rgba, int Width, int Height, const std::string& Name);
    // The texture's pixels replaced by the buffer's, resampled into the texture's size, and uploaded
    // whole. V3D_ASSERT_EXCEPTION without a texture or for a null buffer.
    void UpdateTexture(const unsigned char* Rgba, int Width, int Height);
    // The plane a x + b y + c z + d = 0 of the quad; negated for the back side.
    std::array<double, 4> GetClipPlane(bool Front) const;

    V3D_TEXTURE m_Texture;
    MTH_3D_DOUBLE m_Corner0, m_Corner1, m_Corner2, m_Corner3;
    MTH_3D_VECT_DOUBLE m_Normal;
    int m_TransluentLevelLimit;  // recorded for the viewer; not read here
    double m_Plane[4];
    double m_MinU, m_MaxU, m_MinV, m_MaxV;
    DCM_STRUCT* m_Image;  // not owned

  protected:
    ~V3D_IMAGE_MODEL() override = default;
};
