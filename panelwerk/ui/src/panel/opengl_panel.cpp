// The OpenGL panel: context, hooks, settings, 2D text, pictures and printing.
#include <GL/gl.h>
#include <Panelwerk/opengl_panel.h>
#include <Standard/std_regular_file.h>
#include <Standard/std_strings.h>
#include <StdForms/std_dialogs.h>

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

// The format is requested here because it can only take effect before Qt creates the context;
// later setters go through ApplyFormat for the same reason.
TOpenGLPanel::TOpenGLPanel(QWidget* owner) : QOpenGLWidget(owner) {
    Font3D_Type = DefaultFont();
    Font2D_Type = DefaultFont();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    ApplyFormat();
}

TOpenGLPanel::~TOpenGLPanel() {
    // Qt destroys the context after this object is gone: clean up now, the context current (the
    // outline font's lists belong to it).
    QObject::disconnect(contextGoing);
    // Only the outline font owns GL objects; the 2D font is made without any GL call, so without
    // Font3D there is no need to make the context current.
    if (context() && Font3D) {
        makeCurrent();
        DestroyGLContext();
        doneCurrent();
    }
}

QFont TOpenGLPanel::DefaultFont() {
    QFont font("Arial");
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

// Qt reports no point size for a font set in pixels, so the size is converted at 96 pixels per
// inch: the default font's 9 pixels give 6.75, rounded to 7.
int TOpenGLPanel::FontPointSize(const QFont& font) {
    if (font.pointSize() > 0) return font.pointSize();
    return static_cast<int>(std::lround(font.pixelSize() * 72.0 / 96.0));
}

// --- settings ---

void TOpenGLPanel::SetPFDFlags(TPFDFlags value) {
    TPFDFlags v = value;
    const bool gdi = v.testFlag(f_PFD_SUPPORT_GDI);
    const bool dbl = v.testFlag(f_PFD_DOUBLEBUFFER);
    // GDI support and double buffering exclude each other. If both are requested, the one already
    // stored is dropped, so the newly added one wins: stored double buffering plus a request for
    // both leaves GDI. If neither is requested, the one not stored is switched on. As long as the
    // stored flags hold exactly one of the two, so does the result.
    if (gdi && dbl) {
        if (PFDFlags.testFlag(f_PFD_SUPPORT_GDI)) v &= ~TPFDFlags(f_PFD_SUPPORT_GDI);
        if (PFDFlags.testFlag(f_PFD_DOUBLEBUFFER)) v &= ~TPFDFlags(f_PFD_DOUBLEBUFFER);
    } else if (!gdi && !dbl) {
        if (!PFDFlags.testFlag(f_PFD_SUPPORT_GDI)) v |= f_PFD_SUPPORT_GDI;
        if (!PFDFlags.testFlag(f_PFD_DOUBLEBUFFER)) v |= f_PFD_DOUBLEBUFFER;
    }
    PFDFlags = v;
    ApplyFormat();
}

void TOpenGLPanel::SetPFDPixelType(TPFDPixelTypes value) {
    PixelType = value;
    PixelTypeCode = value != 0 ? 1 : 0;
}

void TOpenGLPanel::SetPFDNumColorBits(int value) {
    cColorBits = value;
    ApplyFormat();
}

void TOpenGLPanel::SetPFDNumDepthBits(int value) {
    cDepthBits = value;
    ApplyFormat();
}

// Affects only fonts created afterwards; lists already compiled keep their lines or faces.
void TOpenGLPanel::SetFont3DFormat(TFont3DFormat value) {
    Font3D_Format = value;
    Font3DFormatCode = value != 0 ? 1 : 0;
}

QSurfaceFormat TOpenGLPanel::RequestedFormat() const {
    QSurfaceFormat format;
    // Version 2.1 with the compatibility profile is needed because the panel and its fonts use
    // display lists, glBegin and the matrix stacks, which a core profile does not have.
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    // The colour bits count the red, green and blue planes only; no alpha planes are asked for.
    const int channel = cColorBits >= 24 ? 8 : cColorBits >= 15 ? 5 : 4;
    format.setRedBufferSize(channel);
    // At 16 bits green gets the extra bit, giving 5 + 6 + 5. 15 bits give 5 per channel, 24 and
    // more give 8, and anything below 15 gives 4.
    format.setGreenBufferSize(cColorBits == 16 ? 6 : channel);
    format.setBlueBufferSize(channel);
    format.setAlphaBufferSize(0);
    format.setDepthBufferSize(cDepthBits);
    format.setStereo(PFDFlags.testFlag(f_PFD_STEREO));
    // GDI drawing into the window means a single buffer; otherwise the buffers are swapped.
    format.setSwapBehavior(PFDFlags.testFlag(f_PFD_SUPPORT_GDI) ? QSurfaceFormat::SingleBuffer
                                                                : QSurfaceFormat::DoubleBuffer);
    return format;
}

// Once a context exists the request is dropped, so colour bits, depth bits and flags changed after
// that have no effect on the running context.
void TOpenGLPanel::ApplyFormat() {
    if (context() == nullptr) setFormat(RequestedFormat());
}

// --- context ---

bool TOpenGLPanel::event(QEvent* e) {
    // Qt sends Polish before the widget is first shown, so the hook can still change the settings
    // and have them reach the context. The flag is set before the hook runs, which keeps it to a
    // single call.
    if (e->type() == QEvent::Polish && !createParamsDone) {
        createParamsDone = true;
        if (OnGLCreateParams) OnGLCreateParams(this);
        ApplyFormat();
    }
    return QOpenGLWidget::event(e);
}

void TOpenGLPanel::ReportFailure(const char* call, int code) {
    Std_MessageDialog(std::string(call) + std::to_string(code), mtInformation, "Information");
}

// Qt calls this with the new context current, which the font lists need. A failure sets the same
// flag that paintEvent checks, so the message is not shown twice.
void TOpenGLPanel::initializeGL() {
    if (context() == nullptr || !context()->isValid()) {
        failureReported = true;
        Std_MessageDialog("Open GL Context Create Failed", mtInformation, "Information");
        return;
    }
    GLDoubleBuffered = !PFDFlags.testFlag(f_PFD_SUPPORT_GDI);
    // A recreated window gets a new context and new fonts.
    QObject::disconnect(contextGoing);
    // The lists have to be deleted while their context still exists, so the release hangs on the
    // signal sent just before its destruction. The connection is kept in contextGoing so that the
    // destructor can cut it before the panel is gone.
    contextGoing = QObject::connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        DestroyGLContext();
        doneCurrent();
    });
    // The fonts are built before the hook runs, so OnGLInit can already measure or draw 3D text.
    // Without a hook no font is created at all.
    if (OnGLInit) {
        if (Font3D_Enabled) Create3DFont();
        if (Font2D_Enabled) Create2DFont();
        OnGLInit(this);
    }
}

// Releases the fonts but not the context itself. The caller makes the context current first, as
// both callers here do.
void TOpenGLPanel::DestroyGLContext() {
    Font3D.reset();
    Font2D.reset();
}

// Draw2DText only queues while painting is set, and the queue is drawn after the hook returns. 2D
// text therefore lies on top of everything the hook draws, whatever the order of its calls.
void TOpenGLPanel::paintGL() {
    if (!OnGLPaint) return;
    pendingTexts.clear();
    painting = true;
    OnGLPaint(this);
    painting = false;
    DrawPendingTexts();
}

void TOpenGLPanel::paintEvent(QPaintEvent* e) {
    QOpenGLWidget::paintEvent(e);
    // Qt makes the context when the widget is first shown; when it could not, say so once.
    if (context() == nullptr && isVisible() && !failureReported) {
        failureReported = true;
        Std_MessageDialog("Open GL Context Create Failed", mtInformation, "Information");
    }
}

void TOpenGLPanel::resizeGL(int, int) {
    if (OnGLResize) OnGLResize(this);
}

void TOpenGLPanel::MakeOpenGLPanelCurrent() {
    if (context() == nullptr) return;
    makeCurrent();
    if (QOpenGLContext::currentContext() != context()) ReportFailure("wglMakeCurrent:", 0);
}

void TOpenGLPanel::MakeOpenGLPanelNotCurrent() {
    // Releases whichever context is current on this thread, even if it belongs to another widget.
    if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->doneCurrent();
}

// No buffers are swapped here: update() asks Qt to schedule another paintGL, and Qt presents the
// result. With a single buffer the call does nothing.
void TOpenGLPanel::SwapBuffers() {
    if (GLDoubleBuffered) update();
}

// Reports whether the two contexts already share their objects; it does not set up sharing.
bool TOpenGLPanel::PanelShareLists(TOpenGLPanel* other) {
    if (other == nullptr || context() == nullptr || other->context() == nullptr) return false;
    return QOpenGLContext::areSharing(context(), other->context());
}

// --- 2D text ---

void TOpenGLPanel::Create2DFont() {
    Font2D = Create2DFont(Font2D_Type, Font2D_FirstGylph, Font2D_NumGylph);
}

std::unique_ptr<OpenGLFont2D> TOpenGLPanel::Create2DFont(const QFont& font, int first, int count) {
    if (count < 1) return nullptr;
    auto record = std::make_unique<OpenGLFont2D>();
    record->first = first;
    record->count = count;
    record->font = font;
    return record;
}

// Reading the bytes as unsigned keeps codes above 127 positive. With first 32 and count 96, the
// codes 32 to 127 pass. An empty text passes as well, so the callers test for that themselves.
bool TOpenGLPanel::InFontRange(int first, int count, const std::string& text) {
    for (const unsigned char c : text) {
        if (c < first || c > first + count - 1) return false;
    }
    return true;
}

void TOpenGLPanel::Draw2DText(const std::string& text) {
    Draw2DText(Font2D.get(), text);
}

// Records the text with the raster position and colour of this moment, so later changes by the
// paint routine do not affect it. Outside paintGL the call is ignored.
void TOpenGLPanel::Draw2DText(const OpenGLFont2D* font, const std::string& text) {
    if (font == nullptr || text.empty() || !painting) return;
    if (!InFontRange(font->first, font->count, text)) return;
    GLint valid = 0;
    glGetIntegerv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    // GL marks the raster position invalid when it was clipped away; the text is then dropped
    // whole, even if part of it would reach into view.
    if (!valid) return;
    GLfloat position[4], colour[4];
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    glGetFloatv(GL_CURRENT_RASTER_COLOR, colour);
    pendingTexts.push_back({position[0], position[1], colour[0], colour[1], colour[2], colour[3],
                            QString::fromLatin1(text.data(), static_cast<int>(text.size())), font->font});
}

void TOpenGLPanel::DrawPendingTexts() {
    if (pendingTexts.empty()) return;
    // QPainter's GL engine changes state the paint routine relies on at its next call.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    // glPushAttrib saves the matrix mode but not the matrices, so each of the three stacks is
    // pushed by hand and popped again below. The final glPopAttrib brings back the mode.
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // QPainter uploads its glyphs with the default pixel-store settings: a paint routine that
    // changed them (the viewer's handle glyphs are byte-aligned) would garble every text.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    {
        // The painter lives in its own block so that it has ended, with all its state changes
        // made, before the matrices and attributes are restored.
        QPainter painter(this);
        const double ratio = devicePixelRatioF();
        const double framebufferHeight = height() * ratio;
        for (const PendingText& t : pendingTexts) {
            painter.setFont(t.font);
            painter.setPen(QColor::fromRgbF(t.r, t.g, t.b, t.a));
            // GL counts framebuffer pixels from the bottom, QPainter logical units from the top.
            // With ratio 2 and a height of 300, the raster position (100, 500) becomes (50, 50).
            painter.drawText(QPointF(t.x / ratio, (framebufferHeight - t.y) / ratio), t.text);
        }
    }
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    pendingTexts.clear();
}

// --- pictures ---

std::unique_ptr<BMPTexture> TOpenGLPanel::LoadBMPTexture(const std::string& path, bool alpha) {
    QImage image;
    // Only a regular file is opened: a named pipe would wait for a writer for good.
    if (!Std_IsRegularFile(path) || !image.load(QString::fromStdString(path), "BMP") || image.isNull())
        return nullptr;
    // RGB32 stores each pixel as one 32-bit QRgb, which the cast of the scan lines below depends
    // on.
    image = image.convertToFormat(QImage::Format_RGB32);
    auto texture = std::make_unique<BMPTexture>();
    texture->components = alpha ? 4 : 3;
    texture->format = alpha ? GL_RGBA : GL_RGB;
    texture->type = GL_UNSIGNED_BYTE;
    texture->width = image.width();
    texture->height = image.height();
    // Widening before the multiplication keeps large pictures from overflowing int.
    const size_t n = size_t(texture->width) * size_t(texture->height) * size_t(texture->components);
    texture->data = std::make_unique<unsigned char[]>(n);
    unsigned char* out = texture->data.get();
    for (int i = 0; i < texture->height; ++i) {
        // Rows are stored bottom first, as GL expects texture data, and without padding. A picture
        // 5 pixels wide with 3 components takes 15 bytes a row, so it has to be uploaded with an
        // unpack alignment of 1.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(texture->height - 1 - i));
        for (int x = 0; x < texture->width; ++x) {
            *out++ = static_cast<unsigned char>(qRed(row[x]));
            *out++ = static_cast<unsigned char>(qGreen(row[x]));
            *out++ = static_cast<unsigned char>(qBlue(row[x]));
            if (alpha) *out++ = 255;
        }
    }
    return texture;
}

// Needs a current context; if GL returns no extension string, the answer is false.
bool TOpenGLPanel::QueryOpenGLExtention(const std::string& name) {
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions == nullptr) return false;
    return Std_HasWord(extensions, name);
}

int TOpenGLPanel::GetDisplayBPP() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->depth() : 0;
}

// Refuses every request and leaves the display depth as it is.
bool TOpenGLPanel::SetDisplayBPP(int) {
    return false;
}

// grabFramebuffer renders the scene anew, so OnGLPaint runs during this call. Saving and printing
// both take their picture from here.
QImage TOpenGLPanel::CreateImage() {
    raise();
    return grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

bool TOpenGLPanel::SaveOpenGLPanelToFile(const std::string& path) {
    const QImage picture = CreateImage();
    if (picture.isNull()) return false;
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path temporary = target;
    // The picture is written beside the target, for example as "a.bmp.part", and then renamed over
    // it. An existing file thus stays whole until the new one is complete, and a failed attempt
    // removes its partial file.
    temporary += ".part";
    if (!picture.save(QString::fromStdString(temporary.string()), "BMP")) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// Computes position and size in device dots. A pixelsPerInch below 1 is replaced by 96 in the
// caller's variable, but only for proportional printing.
TOpenGLPrintArea TOpenGLPanel::PrintArea(TOpenGLPrintScale scale, int bitmapWidth, int bitmapHeight,
                                         int pageWidth, int pageHeight, int dpiX, int dpiY,
                                         int& pixelsPerInch) {
    TOpenGLPrintArea area;
    // The margin is 0.18 inch on each side, for example 108 dots at 600 dpi.
    area.x = static_cast<int>(0.18 * dpiX);
    area.y = static_cast<int>(0.18 * dpiY);
    switch (scale) {
        case pglPrintToFit: {
            const int availableWidth = pageWidth - 2 * area.x;
            const int availableHeight = pageHeight - 2 * area.y;
            // With an empty bitmap or a page smaller than its margins, the size stays as
            // TOpenGLPrintArea initialises it, and the divisions below are never reached with
            // zero.
            if (bitmapWidth < 1 || bitmapHeight < 1 || availableWidth < 1 || availableHeight < 1) break;
            // The largest size that fits both ways; an integer quotient would print a picture
            // larger than the page as nothing and distort the others.
            if (int64_t{availableWidth} * bitmapHeight <= int64_t{availableHeight} * bitmapWidth) {
                // The ratios are compared by cross-multiplying in 64 bits, which avoids both
                // rounding and overflow. For a bitmap of 800 x 600 and 4000 x 6000 dots available,
                // 2400000 <= 4800000, so the width limits and the area becomes 4000 x 3000.
                area.width = availableWidth;
                area.height = static_cast<int>(int64_t{bitmapHeight} * availableWidth / bitmapWidth);
            } else {
                area.height = availableHeight;
                area.width = static_cast<int>(int64_t{bitmapWidth} * availableHeight / bitmapHeight);
            }
            break;
        }
        case pglProportional:
            if (pixelsPerInch < 1) pixelsPerInch = 96;
            // Keeps the size in inches: 960 pixels at 96 per inch are 10 inches, or 6000 dots at
            // 600 dpi.
            area.width = static_cast<int>(double(bitmapWidth) / pixelsPerInch * dpiX);
            area.height = static_cast<int>(double(bitmapHeight) / pixelsPerInch * dpiY);
            break;
        case pglNone:
            area.width = bitmapWidth;
            area.height = bitmapHeight;
            break;
    }
    return area;
}

bool TOpenGLPanel::PrintOpenGLPanel(QPrinter* printer) {
    const QImage picture = CreateImage();
    if (picture.isNull()) return false;
    std::unique_ptr<QPrinter> own;
    if (printer == nullptr) {
        own = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer = own.get();
    }
    // Declared after own, so on an early return the painter is destroyed before the printer it
    // draws on.
    QPainter document;
    if (!document.begin(printer)) return false;
    const TOpenGLPrintArea area =
        PrintArea(PrintScale, picture.width(), picture.height(), printer->width(), printer->height(),
                  printer->logicalDpiX(), printer->logicalDpiY(), PixelsPerInch);
    document.drawImage(QRect(area.x, area.y, area.width, area.height), picture);
    return document.end();
}

// Draws on a page the caller has already begun and leaves it open. The position is the caller's
// alone, without the margin from PrintArea, and the size is always proportional. A copy of
// PixelsPerInch is passed so that the member keeps its value.
void TOpenGLPanel::Print(QPainter& document, const QImage& bitmap, float x, float y) {
    QPaintDevice* device = document.device();
    if (device == nullptr || bitmap.isNull()) return;
    int ppi = PixelsPerInch;
    const TOpenGLPrintArea area =
        PrintArea(pglProportional, bitmap.width(), bitmap.height(), device->width(), device->height(),
                  device->logicalDpiX(), device->logicalDpiY(), ppi);
    document.drawImage(QRect(static_cast<int>(x), static_cast<int>(y), area.width, area.height), bitmap);
}
