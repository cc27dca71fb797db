// The 2D viewer's OpenGL side: init, paint, textures, text block, cursors and plane lines.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/obj_object.h>
#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>

#include <QOpenGLContext>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace {

// A fixed-width header text up to its first zero.
std::string HeaderText(const char* field, size_t size) {
    // A field filled to its full width has no zero, so strnlen stops at size: eight characters in
    // an 8-byte field give all eight. Callers pass sizeof the field, which must therefore be an
    // array and not a pointer.
    return std::string(field, strnlen(field, size));
}

// "%.1f" with '.' whatever the locale.
std::string OneDecimal(double value) {
    char buffer[64];
    // The characters are not zero-terminated, so the string is built up to result.ptr. A value of
    // 12.34 gives "12.3".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Needs the viewer's context to be current. The viewport is in device pixels while width and
// height are logical: 800 x 600 at a ratio of 1.5 gives 1200 x 900.
void TViewer2D::Init(QObject*) {
    const double ratio = devicePixelRatioF();
    glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The view spans -0.5 to 0.5 both ways, the square in which DrawQuad places images. Near 1 and
    // far -1 leave z unchanged.
    glOrtho(-0.5, 0.5, -0.5, 0.5, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    LoadTexture();
}

void TViewer2D::ReactToResize(QObject*) {
    const double ratio = devicePixelRatioF();
    // Only the viewport follows the new size; the projection set in Init does not depend on it.
    glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
}

// The context that owns the names must be current, or the deletes would hit another context's
// textures or none. Every name is zeroed afterwards, and zero is what makes BindDisplay and
// DrawGlyphs create a texture again.
void TViewer2D::ReleaseTextures() {
    for (HeldTexture& held : textures) {
        if (held.name != 0) glDeleteTextures(1, &held.name);
    }
    textures.clear();
    if (overlayTexture.name != 0) glDeleteTextures(1, &overlayTexture.name);
    overlayTexture = HeldTexture();
    // The whole two-dimensional array goes in one call, its count being the array's bytes divided
    // by the size of one name. Glyphs not yet drawn are zero, which glDeleteTextures ignores.
    glDeleteTextures(static_cast<GLsizei>(sizeof glyphTextures / sizeof(unsigned int)), &glyphTextures[0][0]);
    std::fill(&glyphTextures[0][0], &glyphTextures[0][0] + sizeof glyphTextures / sizeof(unsigned int), 0u);
}

void TViewer2D::TakeTextureContext() {
    // Textures belong to a context: a new context starts with none.
    if (textureContext == context()) return;
    // The old names are forgotten, not deleted: in the new context the same numbers could belong
    // to other textures.
    textures.clear();
    overlayTexture = HeldTexture();
    std::fill(&glyphTextures[0][0], &glyphTextures[0][0] + sizeof glyphTextures / sizeof(unsigned int), 0u);
    textureContext = context();
    // Without this, the end of the previous context would release the names that now belong to the
    // new one.
    QObject::disconnect(textureContextGoing);
    if (textureContext == nullptr) return;
    textureContextGoing = QObject::connect(textureContext, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        // The signal comes while the context can still be used, so it is made current for the
        // deletes to reach it.
        makeCurrent();
        ReleaseTextures();
        doneCurrent();
        // A later context could be created at the same address; with null here the comparison at
        // the top still sees it as new.
        textureContext = nullptr;
    });
}

// Leaves the texture bound for the caller's quad and uploads pixels only when the display has been
// rebuilt. The image must have passed Drawable, since its display is used unchecked.
void TViewer2D::BindDisplay(HeldTexture& held, const DCM_STRUCT* image) {
    if (held.name == 0) glGenTextures(1, &held.name);
    glBindTexture(GL_TEXTURE_2D, held.name);
    // The filter is set before the stamp test, so a changed TextureFilter takes effect even when
    // the pixels stay the same.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(TextureFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(TextureFilter));
    // Interpolation at an edge must not reach the opposite edge's pixels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const IMA_DISP* display = image->Disp.get();
    if (display->GetBuildStamp() == held.stamp) return;
    // DrawGlyphs and DisplayObject leave this at 1, so it is set again before each upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // New storage is allocated only for a new size. A rebuilt 512 x 512 display overwrites the
    // texture in place, while a change to 256 x 256 allocates again.
    if (held.width != display->GetWidth() || held.height != display->GetHeight()) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(display->GetWidth()),
                     static_cast<GLsizei>(display->GetHeight()), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     display->GetValues());
        held.width = display->GetWidth();
        held.height = display->GetHeight();
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(held.width),
                        static_cast<GLsizei>(held.height), GL_RGBA, GL_UNSIGNED_BYTE, display->GetValues());
    }
    // Recorded after the upload, so the next paint with the same stamp returns early and
    // textureUploads counts real uploads, not binds.
    held.stamp = display->GetBuildStamp();
    ++textureUploads;
}

namespace {

bool Drawable(const DCM_STRUCT* image) {
    // Tested in order, so a null image or a missing display is never dereferenced. BindDisplay
    // relies on this test.
    return image != nullptr && image->Disp && image->Disp->GetValues() != nullptr;
}

}  // namespace

void TViewer2D::LoadTexture() {
    TakeTextureContext();
    if (!Drawable(CurrentImage)) return;
    // Slot 0 is also the one Refresh uses for the first entry, so that paint need not upload the
    // same image again.
    if (textures.empty()) textures.resize(1);
    BindDisplay(textures.front(), CurrentImage);
}

void TViewer2D::ApplyViewTransform() const {
    // The translation is issued first, so the zoom does not scale it: with Zoom 2, PanX 0.1 and
    // DragX 0.05, x = 0.25 lands at 0.65. It multiplies the current matrix, so callers push before
    // and pop after.
    glTranslatef(PanX + DragX, PanY + DragY, 0);
    glScalef(Zoom, Zoom, 1);
}

void TViewer2D::DrawQuad() {
    DrawQuad(1, 1);
}

void TViewer2D::DrawQuad(unsigned int width, unsigned int height) {
    // Placed as the conversions place an image: centred in the square of its larger side.
    const float side = static_cast<float>(std::max(width, height));
    // Two zero sizes would divide by zero below.
    if (!(side > 0)) return;
    float ox = 0, oy = 0;
    ImageOffsets(side, side, width, height, ox, oy);
    // For 512 x 256 the side is 512 and the centring offsets are 0 and 128, so the quad runs from
    // -0.5 to 0.5 across and from -0.25 to 0.25 upwards. Offsets count down from the top, hence
    // the subtraction for top and bottom.
    const float left = ox / side - 0.5f;
    const float right = (ox + static_cast<float>(width)) / side - 0.5f;
    const float top = 0.5f - oy / side;
    const float bottom = 0.5f - (oy + static_cast<float>(height)) / side;
    glBegin(GL_QUADS);
    // The first row of the display's values has texture coordinate 0 and so lands on the bottom
    // edge.
    glTexCoord2f(0, 0);
    glVertex2f(left, bottom);
    glTexCoord2f(1, 0);
    glVertex2f(right, bottom);
    glTexCoord2f(1, 1);
    glVertex2f(right, top);
    glTexCoord2f(0, 1);
    glVertex2f(left, top);
    glEnd();
}

// Paints from back to front: images, objects, text block, cursors, plane lines, then the owner's
// callback, which can therefore draw over all of them.
void TViewer2D::Refresh(QObject*) {
    glClear(GL_COLOR_BUFFER_BIT);
    if (ImageEntries.empty()) {
        Draw2DText("Quorvel 6.0.0");
    } else {
        glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Modulating multiplies each texel by the current colour, so white with an entry's alpha
        // fades the image without tinting it.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        TakeTextureContext();
        // Slots match entries by index and are only ever added here; a skipped entry keeps its
        // slot, so the others need no new upload.
        if (textures.size() < ImageEntries.size()) textures.resize(ImageEntries.size());
        if (BinaryImage == nullptr) {
            for (size_t i = 0; i < ImageEntries.size(); ++i) {
                const ImageEntry& entry = ImageEntries[i];
                if (!Drawable(entry.image)) continue;
                glPushMatrix();
                BindDisplay(textures[i], entry.image);
                glColor4f(1, 1, 1, entry.alpha);
                ApplyViewTransform();
                DrawQuad(entry.image->Disp->GetWidth(), entry.image->Disp->GetHeight());
                glPopMatrix();
            }
        } else {
            // With a binary image set, only the first entry is drawn beneath it, fully opaque, and
            // the remaining entries are left out.
            glPushMatrix();
            ApplyViewTransform();
            if (Drawable(ImageEntries.front().image)) {
                BindDisplay(textures.front(), ImageEntries.front().image);
                glColor4f(1, 1, 1, 1);
                DrawQuad(ImageEntries.front().image->Disp->GetWidth(),
                         ImageEntries.front().image->Disp->GetHeight());
            }
            if (Drawable(BinaryImage)) {
                // The overlay has a texture of its own, so showing it does not overwrite an
                // entry's slot.
                BindDisplay(overlayTexture, BinaryImage);
                glColor4f(1, 1, 1, BinaryAlpha);
                DrawQuad(BinaryImage->Disp->GetWidth(), BinaryImage->Disp->GetHeight());
            }
            glPopMatrix();
        }
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
        glPopAttrib();

        OBJ_OBJECTS_LIST* objects = ImageEntries.front().image->Objects.get();
        if (objects != nullptr && objects->GetCount() > 0) {
            glPushMatrix();
            ApplyViewTransform();
            objects->First();
            for (int32_t i = 0; i < objects->GetCount(); ++i) {
                OBJ_OBJECT* object = objects->GetCurrent();
                if (object != nullptr && object->GetVisible()) DisplayObject(object);
                // Hidden objects must step the list as well, or the walk would stay on the first
                // hidden one.
                objects->Next();
            }
            glPopMatrix();
        }
    }
    DrawTextBlock();
    if (CursorFollow || CursorHorizontal || CursorVertical) DisplayCursors();
    if (AxialLineVisible || SagittalLineVisible || CoronalLineVisible) DisplayPlanLines();
    if (QOR_OnPaint) QOR_OnPaint(this);
}

void TViewer2D::DrawTextBlock() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one logical pixel, with the origin at the top left and y growing downwards. Only
    // the projection is replaced, so the pan and zoom must already be popped.
    glOrtho(0, width(), height(), 0, 1, -1);
    if (QOR_DisplayImageInfo) Font2D_Enabled = true;
    // Read through the record's address: an image without a header has no text block.
    const DCM_HEADER* header = CurrentImage != nullptr ? CurrentImage->GetHeaderAddress() : nullptr;
    if (header != nullptr && QOR_DisplayImageInfo) {
        // The lines stand s + 3 apart: for a size of 12 the base lines are at 10, 25 and 40.
        const int s = FontPointSize(Font2D_Type);
        // The colour comes before glRasterPos, which takes the current colour along with the
        // position.
        glColor4f(1, 0, 0, 1);
        glRasterPos2i(10, 10);
        Draw2DText(HeaderText(header->patientName, sizeof header->patientName));
        glRasterPos2i(10, s + 13);
        Draw2DText(HeaderText(header->acquisitionDate, sizeof header->acquisitionDate));
        const std::string modality = HeaderText(header->modality, sizeof header->modality);
        // CR and XA are projection images without a slice position, so the third line is left out
        // for them.
        if (modality != "CR" && modality != "XA") {
            const MTH_3D_DOUBLE p = CurrentImage->GetImagePosition();
            glRasterPos2i(10, 2 * s + 16);
            Draw2DText(OneDecimal(p.x) + ", " + OneDecimal(p.y) + ", " + OneDecimal(p.z));
        }
        // Both bits must be set; with only one of them neither orientation text is drawn.
        if (CurrentImage->IsBitFieldExists(0x400) && CurrentImage->IsBitFieldExists(0x800)) {
            glColor4f(1, 0, 0, 1);
            glRasterPos2i(width() / 2, height() - s);
            Draw2DText(HeaderText(header->columnOrientation, sizeof header->columnOrientation));
            glRasterPos2i(width() - s, height() / 2);
            Draw2DText(HeaderText(header->rowOrientation, sizeof header->rowOrientation));
        }
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void TViewer2D::DisplayCursors() {
    // The lines span the whole image, so its column and row counts must be available.
    if (CurrentImage == nullptr || !CurrentImage->Data) return;
    const float columns = static_cast<float>(CurrentImage->Data->GetNbOfCols());
    const float rows = static_cast<float>(CurrentImage->Data->GetNbOfRows());
    glPushMatrix();
    ApplyViewTransform();
    glEnable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1);
    glColor4f(CursorColor[0] / 255.0f, CursorColor[1] / 255.0f, CursorColor[2] / 255.0f,
              CursorColor[3] / 255.0f);
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (CursorHorizontal || CursorFollow) {
        // The clamp includes the far edge: row 600 of a 512-row image is drawn at 512, along the
        // border, instead of outside the picture.
        const float row = std::clamp(CursorRow, 0.0f, rows);
        GetViewer2DFromImageCoordinates(0, row, x1, y1);
        GetViewer2DFromImageCoordinates(columns, row, x2, y2);
        glBegin(GL_LINES);
        glVertex2f(x1, y1);
        glVertex2f(x2, y2);
        glEnd();
    }
    // CursorFollow brings up both lines whatever the two separate flags say.
    if (CursorVertical || CursorFollow) {
        const float column = std::clamp(CursorColumn, 0.0f, columns);
        GetViewer2DFromImageCoordinates(column, 0, x1, y1);
        GetViewer2DFromImageCoordinates(column, rows, x2, y2);
        glBegin(GL_LINES);
        glVertex2f(x1, y1);
        glVertex2f(x2, y2);
        glEnd();
    }
    glDisable(GL_BLEND);
    glPopMatrix();
}

void TViewer2D::DisplayPlanLines() {
    glPushMatrix();
    ApplyViewTransform();
    glEnable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1);
    // Holds references to the viewer's own points and a pointer to four colour bytes, so nothing
    // is copied and the table is valid only during this call.
    struct Line {
        bool visible;
        const MTH_2D_DOUBLE& start;
        const MTH_2D_DOUBLE& end;
        const unsigned char* colour;
    };
    // Drawn in this order, so where lines cross the coronal one lies over the sagittal, and that
    // over the axial.
    const Line lines[] = {{AxialLineVisible, AxialLineStart, AxialLineEnd, AxialLineColor},
                          {SagittalLineVisible, SagittalLineStart, SagittalLineEnd, SagittalLineColor},
                          {CoronalLineVisible, CoronalLineStart, CoronalLineEnd, CoronalLineColor}};
    for (const Line& line : lines) {
        if (!line.visible) continue;
        glColor4f(line.colour[0] / 255.0f, line.colour[1] / 255.0f, line.colour[2] / 255.0f,
                  line.colour[3] / 255.0f);
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The end points are stored in image coordinates and converted at each paint. Unlike the
        // cursors they are not clamped, so a line may run past the picture.
        GetViewer2DFromImageCoordinates(static_cast<float>(line.start.x), static_cast<float>(line.start.y),
                                        x1, y1);
        GetViewer2DFromImageCoordinates(static_cast<float>(line.end.x), static_cast<float>(line.end.y), x2,
                                        y2);
        glBegin(GL_LINES);
        glVertex2f(x1, y1);
        glVertex2f(x2, y2);
        glEnd();
    }
    glDisable(GL_BLEND);
    glPopMatrix();
}
