/*
 * Draws a picture as a textured quadrilateral in space, visible from both sides, and supplies its
 * plane for clipping. The constructor derives the normal, plane equation, centre and texture
 * ranges once from the corners and the image. Render only reads them, so nothing here recomputes
 * them if a corner changes later. The texture is filled separately, from a file or from a pixel
 * buffer, and must be in place before Render for the picture to show.
 */
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <GL/gl.h>
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/imagemodel.h>
#include <Trivista/oglrenderer.h>
#include <Trivista/rectangle.h>

namespace {
const char* const kUnit = "Rivozi3V\\ImageModel";

void Vertex(double u, double v, const MTH_3D_DOUBLE& p) {
    glTexCoord2f(static_cast<float>(u), static_cast<float>(v));
    glVertex3f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}
}  // namespace

V3D_IMAGE_MODEL::V3D_IMAGE_MODEL(MTH_3D_DOUBLE c0, MTH_3D_DOUBLE c1, MTH_3D_DOUBLE c2, MTH_3D_DOUBLE c3,
                                 int TransluentLevelLimit, DCM_STRUCT* Image)
    : V3D_MODEL(0.8f),
      m_Corner0(c0),
      m_Corner1(c1),
      m_Corner2(c2),
      m_Corner3(c3),
      m_TransluentLevelLimit(TransluentLevelLimit),
      m_Plane{0, 0, 0, 0},
      m_MinU(0),
      m_MaxU(1),
      m_MinV(0),
      m_MaxV(1),
      m_Image(Image) {
    // Corner 0 is the shared origin of both edges: corner 2 lies along u, corner 1 along v. The
    // three must not be collinear, or the product is zero and gives no direction. Corner 3 plays
    // no part, so it is taken to lie in the same plane.
    m_Normal = MTH_3D_VECT_DOUBLE(c0, c2) ^ MTH_3D_VECT_DOUBLE(c0, c1);
    m_Normal.Normalise();
    m_Plane[0] = m_Normal.x;
    m_Plane[1] = m_Normal.y;
    m_Plane[2] = m_Normal.z;
    // Chosen so that corner 0 satisfies n.p + d = 0: with normal (0, 0, 1) and corner 0 at z = 5,
    // d is -5.
    m_Plane[3] = -(m_Normal.x * c0.x + m_Normal.y * c0.y + m_Normal.z * c0.z);
    // Corners 1 and 2 are opposite ends of a diagonal, so their midpoint is the centre when the
    // corners form a parallelogram.
    m_GravityPoint =
        new MTH_3D_DOUBLE(static_cast<float>((c1.x + c2.x) * 0.5), static_cast<float>((c1.y + c2.y) * 0.5),
                          static_cast<float>((c1.z + c2.z) * 0.5));
    if (m_Image != nullptr) {
        m_Image->Build_Display();
        const IMA_DISP* display = m_Image->Disp.get();
        // The display centres the image in its buffer: the ranges cut the margins off.
        if (display != nullptr && display->GetWidth() != 0 && display->GetHeight() != 0) {
            // Half the padding lies on each side: a buffer 512 wide holding 400 columns gives mu =
            // 56, so u runs from 0.109375 to 0.890625.
            const double mu = static_cast<uint32_t>(display->GetWidth() - display->GetWidthOri()) * 0.5;
            const double mv = static_cast<uint32_t>(display->GetHeight() - display->GetHeightOri()) * 0.5;
            m_MinU = mu / display->GetWidth();
            m_MaxU = 1 - m_MinU;
            m_MinV = mv / display->GetHeight();
            m_MaxV = 1 - m_MinV;
        }
    }
    m_Type = MDL_IMAGE;
}

void V3D_IMAGE_MODEL::Render() {
    V3D_OGL_RENDERER* renderer = V3D_OGL_RENDERER::Instance();
    LoadMaterial();
    renderer->SetTexture(0, m_Texture, false);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_NORMALIZE);
    glBegin(GL_QUADS);
    glNormal3f(static_cast<float>(m_Normal.x), static_cast<float>(m_Normal.y),
               static_cast<float>(m_Normal.z));
    Vertex(m_MinU, m_MinV, m_Corner0);
    Vertex(m_MaxU, m_MinV, m_Corner2);
    Vertex(m_MaxU, m_MaxV, m_Corner3);
    Vertex(m_MinU, m_MaxV, m_Corner1);
    // The same quad in reverse winding with the opposite normal, so that the back is lit properly
    // and survives face culling. Each corner keeps its texture coordinates, so the picture appears
    // mirrored from behind.
    glNormal3f(static_cast<float>(-m_Normal.x), static_cast<float>(-m_Normal.y),
               static_cast<float>(-m_Normal.z));
    Vertex(m_MinU, m_MinV, m_Corner0);
    Vertex(m_MinU, m_MaxV, m_Corner1);
    Vertex(m_MaxU, m_MaxV, m_Corner3);
    Vertex(m_MaxU, m_MinV, m_Corner2);
    glEnd();
    glDisable(GL_NORMALIZE);
    renderer->SetTexture(0, nullptr, true);
}

void V3D_IMAGE_MODEL::LoadTexture(const std::string& Path) {
    m_Texture.CreateFromFile(Path, PXF_A8R8G8B8, 0);
}

void V3D_IMAGE_MODEL::CreateTexture(const unsigned char* Rgba, int Width, int Height,
                                    const std::string& Name) {
    V3D_ASSERT(Rgba != NULL, kUnit);
    // The display buffer (R, G, B, A bytes) read as PXF_R8G8B8A8, converted straight into the
    // texture's copy.
    m_Texture.CreateOrFind(Rgba, MTH_2D_INTEGER(Width, Height), PXF_R8G8B8A8, PXF_A8R8G8B8, 0, Name);
}

void V3D_IMAGE_MODEL::UpdateTexture(const unsigned char* Rgba, int Width, int Height) {
    V3D_ASSERT(Rgba != NULL, kUnit);
    // Every conversion from PXF_R8G8B8A8 only reorders bytes: at the texture's size the buffer goes
    // up as it is, in the R, G, B, A layout the texture was declared with.
    m_Texture.UpdateFromPixels(Rgba, MTH_2D_INTEGER(Width, Height), PXF_R8G8B8A8);
}

std::array<double, 4> V3D_IMAGE_MODEL::GetClipPlane(bool Front) const {
    if (Front) return {m_Plane[0], m_Plane[1], m_Plane[2], m_Plane[3]};
    // Negating all four terms keeps the same plane but swaps its sides: for z = 5, a point at z =
    // 7 evaluates to 2 in front form and -2 here.
    return {-m_Plane[0], -m_Plane[1], -m_Plane[2], -m_Plane[3]};
}
