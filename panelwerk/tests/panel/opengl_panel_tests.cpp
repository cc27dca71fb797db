// The OpenGL panel: pixel-format flag rule, print placement, BMP textures, 2D and 3D text, and the
// picture written to a file or a printer.
#include <GL/gl.h>
#include <Panelwerk/opengl_panel.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Flags = TOpenGLPanel::TPFDFlags;
constexpr auto GDI = TOpenGLPanel::f_PFD_SUPPORT_GDI;
constexpr auto DBL = TOpenGLPanel::f_PFD_DOUBLEBUFFER;
constexpr auto WIN = TOpenGLPanel::f_PFD_DRAW_TO_WINDOW;
constexpr auto OGL = TOpenGLPanel::f_PFD_SUPPORT_OPENGL;

// A panel whose paint routine puts `text` at raster position (10, 30) in white, fonts built.
struct TextPanel {
    TOpenGLPanel panel;
    std::string text;
    explicit TextPanel(bool font3D = false) {
        panel.setProperty("Font2D_Enabled", true);
        panel.setProperty("Font3D_Enabled", font3D);
        panel.OnGLInit = [](QObject*) {};
        // Reads the text through `this` at each paint, so a test changes what is drawn by
        // assigning the member; the next grab shows it.
        panel.OnGLPaint = [this](QObject*) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // Bottom is the height and top is 0, so y grows downwards and one unit is one pixel:
            // (10, 30) lies 10 pixels from the left and halfway down the 60 pixel panel.
            glOrtho(0, panel.width(), panel.height(), 0, 1, -1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            // The colour must come first: glRasterPos stores the current colour with the position,
            // and bitmaps are drawn in that stored one.
            glColor4f(1, 1, 1, 1);
            glRasterPos2i(10, 30);
            panel.Draw2DText(text);
        };
        panel.resize(200, 60);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
    // Renders the panel afresh through its paint routine and counts the pixels with a grey above
    // 60, so the black background and faint edge pixels are left out.
    int LitPixels() {
        const QImage picture = panel.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += qGray(picture.pixel(x, y)) > 60;
        return n;
    }
};

}  // namespace

// The outcome depends on the flags held as well as on those asked for, so each row makes two calls
// on a fresh panel. The first sets the held state, which has just one of the pair and is taken as
// asked; the second is the one tested.
TEST(OpenGLPanel, PixelFormatFlagsKeepExactlyOneOfGdiAndDoubleBuffer) {
    struct Case {
        Flags before, asked, want;
    };
    const Case cases[] = {
        {WIN | OGL | DBL, WIN | OGL | DBL | GDI, WIN | OGL | GDI},  // both: the newly added GDI wins
        {WIN | OGL | GDI, WIN | OGL | GDI | DBL,
         WIN | OGL | DBL},                              // both: the newly added double buffer wins
        {WIN | OGL | DBL, WIN | OGL, WIN | OGL | GDI},  // neither: the one not held comes back
        {WIN | OGL | GDI, WIN | OGL, WIN | OGL | DBL},
        {WIN | OGL | DBL, WIN | DBL, WIN | DBL},  // one of them: kept as asked
    };
    for (const Case& c : cases) {
        TOpenGLPanel panel;
        panel.SetPFDFlags(c.before);
        panel.SetPFDFlags(c.asked);
        EXPECT_EQ(panel.GetPFDFlags(), c.want) << int(c.before) << " + " << int(c.asked);
    }
    // The requested surface format must follow the flags: GDI in place of double buffer makes it
    // single buffered. The tests need the compatibility profile for fixed-function calls such as
    // glRasterPos and glOrtho.
    TOpenGLPanel panel;
    EXPECT_EQ(panel.GetPFDFlags(), WIN | OGL | DBL);
    EXPECT_EQ(panel.RequestedFormat().swapBehavior(), QSurfaceFormat::DoubleBuffer);
    EXPECT_EQ(panel.RequestedFormat().profile(), QSurfaceFormat::CompatibilityProfile);
    EXPECT_EQ(panel.RequestedFormat().depthBufferSize(), 24);
    panel.SetPFDFlags(WIN | OGL | GDI);
    EXPECT_EQ(panel.RequestedFormat().swapBehavior(), QSurfaceFormat::SingleBuffer);
    EXPECT_FALSE(panel.SetDisplayBPP(16));
}

TEST(OpenGLPanel, PrintAreaOfTheThreeScales) {
    struct Case {
        TOpenGLPanel::TOpenGLPrintScale scale;
        int bw, bh, pw, ph, dpi, ppi;
        TOpenGLPrintArea want;
        int ppiAfter;
    };
    using P = TOpenGLPanel;
    // Without scaling, a bitmap pixel is a printer pixel. Proportional multiplies by dpi / ppi:
    // 400 * 600 / 96 = 2500. To fit takes the smaller of two ratios: for 400 x 300 these are 4584
    // / 400 = 11.46 and 6384 / 300 = 21.28, so the height is 300 * 11.46 = 3438. An empty bitmap
    // must give an empty area, not a division by zero.
    const Case cases[] = {
        // Margins 0.18 inch: 108 pixels at 600 dpi.
        {P::pglNone, 400, 300, 4800, 6600, 600, 96, {108, 108, 400, 300}, 96},
        {P::pglProportional, 400, 300, 4800, 6600, 600, 96, {108, 108, 2500, 1875}, 96},
        {P::pglProportional, 400, 300, 4800, 6600, 600, 0, {108, 108, 2500, 1875}, 96},  // 0 prints as 96,
                                                                                         // stored
        {P::pglProportional, 400, 300, 4800, 6600, 600, 200, {108, 108, 1200, 900}, 200},
        // To fit: the largest size inside 4584 x 6384, proportions kept.
        {P::pglPrintToFit, 400, 300, 4800, 6600, 600, 96, {108, 108, 4584, 3438}, 96},
        {P::pglPrintToFit, 300, 400, 4800, 6600, 600, 96, {108, 108, 4584, 6112}, 96},
        // Larger than the page: scaled down, not left empty.
        {P::pglPrintToFit, 10000, 5000, 4800, 6600, 600, 96, {108, 108, 4584, 2292}, 96},
        {P::pglPrintToFit, 0, 0, 4800, 6600, 600, 96, {108, 108, 0, 0}, 96},
    };
    for (const Case& c : cases) {
        // A copy, since PrintArea takes the value by reference and writes back the one it used:
        // the row with 0 must come back as 96.
        int ppi = c.ppi;
        const TOpenGLPrintArea a =
            TOpenGLPanel::PrintArea(c.scale, c.bw, c.bh, c.pw, c.ph, c.dpi, c.dpi, ppi);
        EXPECT_EQ(std::vector<int>({a.x, a.y, a.width, a.height}),
                  std::vector<int>({c.want.x, c.want.y, c.want.width, c.want.height}))
            << "scale " << c.scale << " bitmap " << c.bw << "x" << c.bh << " ppi " << c.ppi;
        EXPECT_EQ(ppi, c.ppiAfter);
    }
}

TEST(OpenGLPanel, BmpTextureHoldsTheBottomRowFirst) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/two.bmp").toStdString();
    // A 2 x 2, 24-bit BMP written by hand: file rows run bottom-up, pixels blue, green, red, each
    // row padded to 4 bytes. Top row: red, green; bottom row: blue, white.
    std::vector<uint8_t> file = {'B',  'M',  70, 0, 0, 0, 0,  0, 0, 0, 54,   0,    0, 0,  // file header
                                 40,   0,    0,  0, 2, 0, 0,  0, 2, 0, 0,    0,    1, 0,
                                 24,   0,    0,  0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0,
                                 0x13, 0x0B, 0,  0, 0, 0, 0,  0, 0, 0, 0,    0};
    // Two pixels take 6 bytes and 2 of padding, so 16 bytes follow the 54 of the headers; that
    // makes the 70 in the size field.
    const std::vector<uint8_t> rows = {255, 0, 0,   255, 255, 255, 0, 0,   // bottom: blue, white
                                       0,   0, 255, 0,   255, 0,   0, 0};  // top: red, green
    file.insert(file.end(), rows.begin(), rows.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    auto rgb = TOpenGLPanel::LoadBMPTexture(path, false);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->components, 3);
    EXPECT_EQ(rgb->format, unsigned(GL_RGB));
    EXPECT_EQ(rgb->type, unsigned(GL_UNSIGNED_BYTE));
    // The 12 bytes are 2 x 2 x 3: the padding is gone and blue-green-red has become
    // red-green-blue, but the rows keep the file's order, because OpenGL takes the first row of a
    // texture as its bottom.
    EXPECT_EQ(std::vector<int>(rgb->data.get(), rgb->data.get() + 12),
              std::vector<int>({0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}));
    auto rgba = TOpenGLPanel::LoadBMPTexture(path, true);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->format, unsigned(GL_RGBA));
    EXPECT_EQ(std::vector<int>(rgba->data.get(), rgba->data.get() + 8),
              std::vector<int>({0, 0, 255, 255, 255, 255, 255, 255}));

    EXPECT_EQ(TOpenGLPanel::LoadBMPTexture(dir.path().toStdString() + "/missing.bmp", false), nullptr);
    // 30 bytes end inside the second header, after width, height and bit depth but before any
    // pixel; the loader must give null and not a partly filled texture.
    std::ofstream(dir.path().toStdString() + "/cut.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), 30);
    EXPECT_EQ(TOpenGLPanel::LoadBMPTexture(dir.path().toStdString() + "/cut.bmp", false), nullptr);
}

// The font covers 96 codes from 32, thus 32 to 127. The texts below carry 31 and 128, the nearest
// codes outside, and an embedded zero byte. One such character must suppress the whole text, since
// a drawn "Hell" would leave lit pixels.
TEST(OpenGLPanel, TwoDTextWithACharacterOutsideTheFontDrawsNothing) {
    TextPanel t;
    ASSERT_NE(t.panel.GetFont2D(), nullptr);
    EXPECT_EQ(t.panel.GetFont2D()->first, 32);
    EXPECT_EQ(t.panel.GetFont2D()->count, 96);
    t.text = "Hello";
    EXPECT_GT(t.LitPixels(), 20);
    for (const std::string& text :
         {std::string("Hell\x1f"), std::string("Hell\x80"), std::string("He\0lo", 5), std::string()}) {
        t.text = text;
        EXPECT_EQ(t.LitPixels(), 0) << "text of " << text.size() << " bytes";
    }
}

TEST(OpenGLPanel, NoTwoDFontNoText) {
    TOpenGLPanel panel;  // Font2D_Enabled stays false
    bool painted = false;
    panel.OnGLInit = [](QObject*) {};
    panel.OnGLPaint = [&](QObject*) {
        glClear(GL_COLOR_BUFFER_BIT);
        // With the matrices left at identity, (0, 0) is the middle of the view, so text would show
        // there if it were drawn.
        glRasterPos2f(0, 0);
        panel.Draw2DText("Hello");
        // Tells a picture left black by Draw2DText from one where the paint routine never ran.
        painted = true;
    };
    panel.resize(100, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QImage picture = panel.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(painted);
    EXPECT_EQ(panel.GetFont2D(), nullptr);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ASSERT_EQ(qGray(picture.pixel(x, y)), 0);
}

TEST(OpenGLPanel, ThreeDTextSizeOfOneCharacterIsItsBlackBox) {
    TextPanel t(true);
    const OpenGLFont3D* font = t.panel.GetFont3D();
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->metrics.size(), 96u);
    const GLYPHMETRICSFLOAT& w = font->metrics['W' - 32];
    EXPECT_GT(w.gmfBlackBoxX, 0.3f);  // em units: a capital is most of an em
    EXPECT_LT(w.gmfBlackBoxX, 1.5f);
    EXPECT_GT(w.gmfBlackBoxY, 0.3f);
    EXPECT_LT(w.gmfBlackBoxY, 1.0f);

    // The -7 marks tell untouched from zeroed: empty text must leave the array alone, while text
    // with a character outside the font sets all three to 0.
    double size[3] = {-7, -7, -7};
    t.panel.Get3DTextSize("", size);
    EXPECT_EQ(std::vector<double>(size, size + 3), std::vector<double>({-7, -7, -7}));
    t.panel.Get3DTextSize("W", size);
    EXPECT_DOUBLE_EQ(size[0], w.gmfBlackBoxX);
    EXPECT_DOUBLE_EQ(size[1], w.gmfBlackBoxY);
    // The depth is compared as float, because 0.1 held in a float and widened to double is not
    // equal to the double 0.1.
    EXPECT_FLOAT_EQ(static_cast<float>(size[2]), 0.1f);
    const GLYPHMETRICSFLOAT& a = font->metrics['A' - 32];
    t.panel.Get3DTextSize("AW", size);
    // Width runs from glyph to glyph by the cell advance, with only the black box for the last
    // one: the advance of A plus the box of W.
    EXPECT_DOUBLE_EQ(size[0], double(a.gmfCellIncX) + w.gmfBlackBoxX);
    t.panel.Get3DTextSize("A\x01", size);
    EXPECT_EQ(std::vector<double>(size, size + 3), std::vector<double>({0, 0, 0}));

    // The glyph lists draw: an extruded "W" seen from the front covers pixels.
    bool drew = false;
    t.panel.OnGLPaint = [&](QObject*) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // 4 x 1.2 units on 200 x 60 pixels makes 50 pixels an em both ways, so the letters are not
        // stretched, and the depth from -2 to 2 takes in the extrusion.
        glOrtho(0, 4, 0, 1.2, -2, 2);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3f(1, 1, 1);
        t.panel.Draw3DText("WW");
        drew = true;
    };
    EXPECT_GT(t.LitPixels(), 100);
    EXPECT_TRUE(drew);
}

TEST(OpenGLPanel, PictureSavedAsBmpAndPrinted) {
    TextPanel t;
    t.text = "Hello";
    QTemporaryDir dir;
    const std::string bmp = (dir.path() + "/panel.bmp").toStdString();
    ASSERT_TRUE(t.panel.SaveOpenGLPanelToFile(bmp));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(bmp + ".part")));
    QImage saved(QString::fromStdString(bmp), "BMP");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), t.panel.size());
    // QImage's comparison also looks at the pixel format, so the loaded bitmap is converted to the
    // 32-bit format first.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), t.panel.CreateImage());
    EXPECT_FALSE(t.panel.SaveOpenGLPanelToFile(dir.path().toStdString() + "/no/such/folder/panel.bmp"));

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.path() + "/panel.pdf";
    printer.setOutputFileName(pdf);
    t.panel.SetOpenGLPixelsPerInch(0);
    ASSERT_TRUE(t.panel.PrintOpenGLPanel(&printer));
    EXPECT_EQ(t.panel.GetOpenGLPixelsPerInch(), 96);
    EXPECT_GT(QFile(pdf).size(), 0);
}

TEST(OpenGLPanel, ExtensionsAreMatchedAsWholeWords) {
    TextPanel t;
    // glGetString gives null without a current context, and a std::string must not be built from
    // null.
    t.panel.MakeOpenGLPanelCurrent();
    const std::string all(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    const std::string first = all.substr(0, all.find(' '));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(t.panel.QueryOpenGLExtention(first));
    EXPECT_FALSE(t.panel.QueryOpenGLExtention(first.substr(0, first.size() - 1)));  // a prefix is no word
    // A plain substring search would find the name with its separating space, and empty text
    // everywhere; both must be refused.
    EXPECT_FALSE(t.panel.QueryOpenGLExtention(first + " "));
    EXPECT_FALSE(t.panel.QueryOpenGLExtention(""));
    t.panel.MakeOpenGLPanelNotCurrent();
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}
