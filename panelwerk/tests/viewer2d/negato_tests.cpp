// The light box: pages, focus and navigation, keys and wheel, removal without dangling images,
// background images and the overlay, sorting, the window and colour table for all images, copy and
// paste, the profile commands and the spreadsheet export.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/dcm_profil_pop.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/negato.h>
#include <Standard/std_process.h>
#include <StdForms/std_recording_handler.h>
#include <Tabulor/xls_tabulor.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <set>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// A light box of rows x columns on a shown host, with its main viewer beside it.
struct Box {
    // The grid and the viewer are created with the host as parent and never deleted here, so their
    // lifetime hangs on this member.
    QWidget host;
    TNegato* negato;
    TViewer2D* viewer;
    explicit Box(int rows = 3, int columns = 3, int size = 100) {
        host.resize(1000, 700);
        host.move(0, 0);
        negato = new TNegato(&host);
        negato->SetRowCount(rows);
        negato->SetColCount(columns);
        negato->SetEltSize(size);
        viewer = new TViewer2D(&host);
        // The x position reads the grid's width once, so the row count, column count and cell size
        // have to be set before this line; a later change of size would not move the viewer.
        viewer->setGeometry(negato->width() + 20, 30, 300, 300);
        negato->SetViewer(viewer);
        host.show();
        // EXPECT and not ASSERT, because ASSERT_* returns from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // n images made in memory, image i holding column x (i + 1) in every pixel, image number i.
    std::vector<DCM_STRUCT*> Add(int n, int columns = 8, int rows = 8) {
        // The counter restarts at 0 on each call, so a second Add repeats pixel values and image
        // numbers from the first. Example: column 7 of image 2 holds 7 x 3 = 21.
        std::vector<DCM_STRUCT*> added;
        for (int i = 0; i < n; ++i) {
            auto image = MakeImage(columns, rows, [i](int c, int) { return c * (i + 1); });
            image->GetHeaderAddress()->imageNumber = static_cast<int16_t>(i);
            image->Build_Display();  // as AddStringListImages does for the files it loads
            // The pointer is noted before release() empties the unique_ptr. The returned pointers
            // are borrowed: a test may delete the images only after it has taken them back from
            // the light box.
            added.push_back(image.get());
            EXPECT_TRUE(negato->AddImage(image.release()));
        }
        return added;
    }
    // The label and the buttons are reached by their Qt object names; renaming one of these
    // children makes findChild return null here.
    QString Label() const { return negato->findChild<QLabel*>("PositionLabel")->text(); }
    bool NextEnabled() const { return negato->findChild<QPushButton*>("NextButton")->isEnabled(); }
    bool PrevEnabled() const { return negato->findChild<QPushButton*>("PrevButton")->isEnabled(); }
    // k is the cell on the page being shown, not the index in the image list: on page 2 of a 3 x 3
    // box, cell 0 shows image 9.
    DCM_STRUCT* Thumb(int k) const { return negato->GetThumbnails()[static_cast<size_t>(k)]->CurrentImage; }
};

void SetPosition(DCM_STRUCT* image, double x, double y, double z) {
    const double p[3] = {x, y, z};
    image->SetImagePosition(p);
}

// Records what would be opened on the desktop; nothing starts.
struct DesktopRecorder {
    std::vector<std::string> opened;
    DesktopRecorder() {
        // The lambda captures this, so the launcher must not outlive the recorder; the destructor
        // takes it out before anything else.
        Std_SetDesktopLauncher([this](const std::vector<std::string>& argv, const std::string&) {
            // The path is taken from the last argument of the command line, which must therefore
            // not be empty.
            opened.push_back(argv.back());
            return true;
        });
    }
    ~DesktopRecorder() {
        Std_SetDesktopLauncher(nullptr);
        // The exported files are meant to stay for the user's desktop, so the test has to delete
        // them itself.
        for (const std::string& path : opened) std::remove(path.c_str());
    }
};

// The search uses the list's own First/Next cursor. It therefore moves that cursor even though the
// image is const, and a caller in the middle of such a walk loses its place.
bool HasNamed(const DCM_STRUCT* image, const std::string& name) {
    // An image may have no object list at all, which counts as not having the name.
    if (!image->Objects) return false;
    OBJ_OBJECTS_LIST& list = *image->Objects;
    list.First();
    for (int i = 0; i < list.GetCount(); ++i, list.Next())
        if (list.GetCurrent()->GetName() == name) return true;
    return false;
}

}  // namespace

TEST(Negato, PagesOfThreeByThree) {
    struct Case {
        int images;
        bool next;
        QString label;
    };
    // The label reads one-based position over number of images, and an empty box still says "1/0".
    // Nine images fill the 3 x 3 page exactly, so "next" stays off; the tenth turns it on.
    const Case cases[] = {{0, false, "1/0"}, {9, false, "1/9"}, {10, true, "1/10"}};
    for (const Case& c : cases) {
        Box box;
        const auto added = box.Add(c.images);
        box.negato->displayNegato(1);
        EXPECT_EQ(box.Label(), c.label);
        EXPECT_EQ(box.NextEnabled(), c.next) << c.images;
        EXPECT_FALSE(box.PrevEnabled());
        if (c.images != 10) continue;
        box.negato->findChild<QPushButton*>("NextButton")->click();
        EXPECT_EQ(box.negato->GetPage(), 2);
        // Cell 0 of page 2 is index (2 - 1) x 9 + 0 = 9, the only image on that page.
        EXPECT_EQ(box.Thumb(0), added[9]);
        for (int k = 1; k < 9; ++k) EXPECT_EQ(box.Thumb(k), nullptr) << k;  // blanked, no image kept
        EXPECT_TRUE(box.PrevEnabled());
        EXPECT_FALSE(box.NextEnabled());
    }
}

TEST(Negato, NextAndPrevTurnThePagesAtTheirEnds) {
    Box box;
    const auto added = box.Add(10);
    ASSERT_TRUE(box.negato->SetFocusToImageNumber(8));
    // Cell 8 is the last of page 1, so this step has to turn the page and put the focus in cell 0.
    // GetFocusImageNumber counts within the page (0) while GetIndex counts over the whole list
    // (9).
    box.negato->Next();
    EXPECT_EQ(box.negato->GetPage(), 2);
    EXPECT_EQ(box.negato->GetFocusImageNumber(), 0);
    EXPECT_EQ(box.viewer->CurrentImage, added[9]);
    box.negato->Next();  // the last image: nothing
    EXPECT_EQ(box.negato->GetIndex(), 9);
    box.negato->Prev();
    EXPECT_EQ(box.negato->GetPage(), 1);
    EXPECT_EQ(box.negato->GetFocusImageNumber(), 8);
    EXPECT_EQ(box.viewer->CurrentImage, added[8]);
    EXPECT_EQ(box.Label(), "9/10");
    // Arrow keys on the grid go the same way.
    auto* grid = box.negato->findChild<TNegatoGrid*>("Grid");
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(box.negato->GetIndex(), 7);
}

TEST(Negato, BackspaceDeletesNeitherTheFirstCellNorTheLastImage) {
    Box box;
    const auto added = box.Add(5);
    auto* grid = box.negato->findChild<TNegatoGrid*>("Grid");
    struct Case {
        int col, row;
        int left;  // images left afterwards
    };
    // The cell is row x 3 + column, so (1, 1) is cell 4 and (2, 0) is cell 2. The cases share one
    // box and run in order: the first two must leave all five images, or the later cell numbers
    // would mean something else.
    const Case cases[] = {{0, 0, 5}, {1, 1, 5} /* cell 4: the last image */, {2, 0, 4}};
    for (const Case& c : cases) {
        grid->Select(c.col, c.row);
        QTest::keyClick(grid, Qt::Key_Backspace);
        EXPECT_EQ(box.negato->GetNbImages(), c.left) << c.col << "," << c.row;
    }
    // Removing cell 2 moves added[3] up into its place; it must be there once, neither lost with
    // its neighbour nor listed twice.
    EXPECT_EQ(std::count(box.negato->GetImageList().begin(), box.negato->GetImageList().end(), added[3]), 1);
    // grab() renders the host with its children at once, so a cell still holding the removed image
    // would read it here.
    box.host.grab();
}

TEST(Negato, WheelHandlersAndTheirHandledFlag) {
    Box box;
    box.Add(3);
    bool handled = false;
    box.negato->ReactToMouseWheelDown(nullptr, 0, {}, handled);  // default: Next
    EXPECT_TRUE(handled);
    EXPECT_EQ(box.negato->GetIndex(), 1);
    int calls = 0;
    // A handler set by the user takes the place of the default: the index stays at 1 in the checks
    // below.
    box.negato->QOR_OnMouseWheelDown = [&](TNegato*, TShiftState, const QPoint&, bool&) { ++calls; };
    handled = false;
    box.negato->ReactToMouseWheelDown(nullptr, 0, {}, handled);
    EXPECT_FALSE(handled);  // left as the handler set it
    EXPECT_EQ(box.negato->GetIndex(), 1);
    box.negato->QOR_OnMouseWheelUp = [&](TNegato*, TShiftState, const QPoint&, bool& h) {
        ++calls;
        h = false;
    };
    // The flag is still false from the call above and the handler writes false again, so a true
    // result can only come from ReactToMouseWheelUp itself. The downward call has no such
    // override.
    box.negato->ReactToMouseWheelUp(nullptr, 0, {}, handled);
    EXPECT_TRUE(handled);  // always marked handled
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(box.negato->GetIndex(), 1);
}

TEST(Negato, SuppressedImageLeavesNoThumbnailOrViewerHoldingIt) {
    Box box;
    const auto added = box.Add(3);
    ASSERT_TRUE(box.negato->SetFocusToImageNumber(2));
    // With three images the valid indices are 0 to 2; index 3 is refused and nothing is removed.
    EXPECT_FALSE(box.negato->SuppressImage(3));
    ASSERT_TRUE(box.negato->SuppressImage(0));
    // The remaining images move up one cell: added[1] to cell 0, added[2] to cell 1. Cell 2 goes
    // blank, and the focus stays on it instead of following its image.
    EXPECT_EQ(box.Thumb(0), added[1]);
    EXPECT_EQ(box.Thumb(2), nullptr);
    EXPECT_EQ(box.negato->GetFocusImage(), nullptr);
    EXPECT_EQ(box.viewer->CurrentImage, nullptr);  // the focus rests on a blank thumbnail
    box.host.grab();                               // every viewer paints (ASan: nothing freed in use)
    box.negato->SetFocusToImageNumber(1);
    EXPECT_EQ(box.viewer->CurrentImage, added[2]);
}

TEST(Negato, BackgroundImagesAndTheOverlayOnTheMainViewer) {
    Box box;
    // The viewer must accept more than one entry, since the background image is added as a second
    // one behind the same SetImage road.
    box.viewer->SetMode(multiple);
    const auto added = box.Add(2);
    SetPosition(added[0], 0, 0, 10);
    SetPosition(added[1], 0, 0, 20);
    auto same = MakeImage(8, 8, [](int, int) { return 7; });
    auto other = MakeImage(8, 8, [](int, int) { return 9; });
    SetPosition(same.get(), 0, 0, 10);
    SetPosition(other.get(), 0, 0, 30);
    // The image that does not match comes first, so taking the first of the list instead of
    // comparing positions would fail. Only z = 10 agrees with added[0]; nothing lies at the z = 20
    // of added[1].
    const std::vector<DCM_STRUCT*> background{other.get(), same.get()};
    box.negato->SetBackgroundImageList(&background);
    DCM_STRUCT mask(8, 8, added[0]);  // an overlay derived from the first image
    box.viewer->SetBinImage(&mask);

    box.negato->Refresh();
    ASSERT_EQ(box.viewer->ImageEntries.size(), 2u);
    EXPECT_EQ(box.viewer->ImageEntries[1].image, same.get());
    EXPECT_FLOAT_EQ(box.viewer->ImageEntries[1].alpha, 0.5f);
    EXPECT_FLOAT_EQ(box.viewer->BinaryAlpha, 75.0f);
    // The second image has no background at its position and is not the one the mask was derived
    // from, so the extra entry goes and the overlay's alpha drops to 0.
    box.negato->Next();
    EXPECT_EQ(box.viewer->ImageEntries.size(), 1u);
    EXPECT_FLOAT_EQ(box.viewer->BinaryAlpha, 0.0f);
    // The list goes in by address and holds borrowed pointers. The vector and its images are
    // destroyed before the box, which was declared first, so the list is detached here.
    box.negato->SetBackgroundImageList(nullptr);
    box.negato->InitNegato();  // the images go back to the test, which deletes them
    for (DCM_STRUCT* image : added) delete image;
    box.viewer->ResetImage();
}

TEST(Negato, ASecondSetViewerReplacesTheThumbnails) {
    Box box;
    box.negato->SetViewer(box.viewer);
    EXPECT_EQ(box.negato->GetThumbnails().size(), 9u);
    // The size of the thumbnail list alone would not show old viewers left behind as children of
    // the grid's parent, so the direct children are counted too: 9, not 18.
    EXPECT_EQ(box.negato->findChildren<TViewer2D*>(QString(), Qt::FindDirectChildrenOnly).size(), 9);
}

TEST(Negato, SortsAndLaterAdditions) {
    StdRecordingDialogHandler dialogs;
    Box box;
    const auto added = box.Add(3);
    SetPosition(added[0], 0, 0, 30);
    SetPosition(added[1], 0, 0, 10);
    SetPosition(added[2], 0, 0, 20);
    box.negato->SortImagePosition();
    // The z values 30, 10, 20 give the order 1, 2, 0.
    EXPECT_EQ(box.negato->GetImageList(), (std::vector<DCM_STRUCT*>{added[1], added[2], added[0]}));
    auto extra = box.Add(1);
    SetPosition(extra[0], 0, 0, 15);  // set after the add: sorted again by the next one
    box.negato->SortImageName();      // by name, mode kept
    // Sorting by name reorders the list once but does not become the mode, whereas
    // SortImagePosition above did set it.
    EXPECT_EQ(box.negato->GetTri(), TNegato::TRI_POSITION);
    auto last = box.Add(1);
    SetPosition(last[0], 0, 0, 25);
    box.negato->SortImagePosition();
    // All five positions are now set, so the order is z = 10, 15, 20, 25, 30, whatever order the
    // additions left.
    EXPECT_EQ(box.negato->GetImageList(),
              (std::vector<DCM_STRUCT*>{added[1], extra[0], added[2], last[0], added[0]}));

    auto checked = [&](const char* name) { return box.negato->findChild<QAction*>(name)->isChecked(); };
    EXPECT_TRUE(checked("SortImagePosition"));
    box.negato->SetPTri(TNegato::TRI_IMAGE_NUMBER);
    EXPECT_FALSE(checked("SortImagePosition"));  // only the mode's own item stays checked
    EXPECT_TRUE(checked("SortImageNumber"));
    EXPECT_EQ(box.negato->GetTri(), TNegato::TRI_IMAGE_NUMBER);
    box.negato->SortSerieNumber();
    EXPECT_TRUE(checked("SortSerieNumber"));
    EXPECT_FALSE(checked("SortImagePosition"));
    EXPECT_FALSE(checked("SortImageNumber"));
}

TEST(Negato, MenuItemsCarryTheirCaptionsAndHandlers) {
    Box box;
    box.Add(4);
    QMenu* menu = box.negato->GetPopupMenu();
    QStringList top;
    for (QAction* a : menu->actions()) top << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(top, (QStringList{"Dynamique", "LUT", "Copier", "Coller", "Profil", "-", "Tri des images"}));
    QMenu* tri = box.negato->findChild<QMenu*>("TriMenu");
    ASSERT_NE(tri, nullptr);
    QStringList sorts;
    for (QAction* a : tri->actions()) sorts << a->objectName();
    EXPECT_EQ(sorts, (QStringList{"SortAcquisitionTime", "SortImagePosition", "SortImageNumber",
                                  "SortSerieNumber", "SortAcquisitionNumber"}));
    EXPECT_EQ(box.negato->findChild<QAction*>("SortImageNumber")->text(),
              QString::fromUtf8("Tri sur le numéros des images"));
    EXPECT_EQ(box.negato->findChild<QMenu*>("ProfilMenu")->actions().size(), 3);
    // popup() returns at once, unlike exec(), so both menus are still open for the screenshot and
    // have to be hidden by hand afterwards.
    menu->popup(box.negato->mapToGlobal(QPoint(60, 80)));
    tri->popup(menu->geometry().topRight() + QPoint(0, 120));
    SaveScreen("negato_page_menu", box.host);
    tri->hide();
    menu->hide();
}

TEST(Negato, WindowAndColourTableFromThePopupsReachImagesOffThePage) {
    Box box;
    const auto added = box.Add(12);
    // DynamiqueChange blocks while its modal pop-up is open, so the timer that operates the pop-up
    // must be armed before the call; it fires inside the dialog's own event loop.
    QTimer::singleShot(300, [] {
        auto* popup = qobject_cast<TPopupDynamic*>(QApplication::activeModalWidget());
        ASSERT_NE(popup, nullptr);
        popup->ImageDyn()->ChangeDyn(2, 6);
        popup->accept();
    });
    box.negato->DynamiqueChange();
    const IMA_DYN* offPage = added[11]->Disp->GetDyn();  // page 2
    EXPECT_EQ(offPage->GetBegin(), 2);
    EXPECT_EQ(offPage->GetEnd(), 6);

    // Stays at -1 unless the timer's lambda gets as far as choosing a table, so the check for want
    // > 0 also proves that the pop-up was really operated.
    int want = -1;
    QTimer::singleShot(300, [&want] {
        QWidget* popup = QApplication::activeModalWidget();
        ASSERT_NE(popup, nullptr);
        auto* lut = popup->findChild<TLut*>();
        ASSERT_NE(lut, nullptr);
        auto* list = lut->findChild<QComboBox*>("LutTypeList");
        ASSERT_NE(list, nullptr);
        list->setCurrentText("Rainbow");
        // The id is read before close(), while the pop-up's table widget is certain to exist.
        want = lut->GetIdLut();
        popup->close();
    });
    box.negato->LutChange();
    ASSERT_GT(want, 0);
    EXPECT_EQ(added[11]->Disp->GetLut()->GetCurrentLut(), want);
    EXPECT_EQ(added[0]->Disp->GetLut()->GetCurrentLut(), want);
}

TEST(Negato, PasteOnTheCopiedImageDoublesItsOutlinesAndMinMax) {
    Box box;
    const auto added = box.Add(2, 16, 16);
    DCM_STRUCT* image = added[0];
    if (!image->Objects) image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    auto* square = new OBJ_OBJECT();
    square->SetDefaultParameters();
    square->SetLineType(1);
    for (auto [x, y] : {std::pair{3.0f, 3.0f}, {10.0f, 3.0f}, {10.0f, 10.0f}, {3.0f, 10.0f}})
        square->Add(new OBJ_ELEMENT(x, y));
    square->SetIma(image);
    image->Objects->Add(square);
    // With nothing copied, paste must leave the single outline alone.
    box.negato->PasteManage();  // nothing copied yet
    EXPECT_EQ(image->Objects->GetCount(), 1);
    box.negato->CopyManage();
    ASSERT_NE(box.negato->GetCopiedMask(), nullptr);
    box.negato->PasteManage();
    // Copying turns the outline into a mask and pasting adds an outline to the same image: 1 + 1 =
    // 2.
    EXPECT_EQ(image->Objects->GetCount(), 2);

    image->GetHeaderAddress()->minimum = -5;
    image->GetHeaderAddress()->maximum = 40;
    added[1]->GetHeaderAddress()->minimum = 3;
    added[1]->GetHeaderAddress()->maximum = 90;
    // Both are taken over all images: the least of -5 and 3, the greatest of 40 and 90. Each comes
    // from a different image, so looking at one image only would fail.
    EXPECT_EQ(box.negato->GetMin(), -5);
    EXPECT_EQ(box.negato->GetMax(), 90);  // the greatest maximum
    box.negato->InitImages();
    EXPECT_EQ(box.negato->GetMax(), 17000000);
}

TEST(Negato, AThousandRandomPositionsSortWithinBounds) {
    Box box(2, 2, 60);
    // A fixed seed repeats the same positions from run to run, so a failure can be reproduced.
    std::mt19937 random(52);
    std::uniform_real_distribution<double> u(-200.0, 200.0);
    std::vector<DCM_STRUCT*> list;
    for (int i = 0; i < 1000; ++i) {
        auto image = MakeImage(2, 2, [](int, int) { return 1; });
        SetPosition(image.get(), u(random), u(random), u(random));
        list.push_back(image.release());
    }
    // The mode is set before the images are added, so that the addition itself sorts them.
    box.negato->SetPTri(TNegato::TRI_POSITION);
    int paints = 0;
    box.negato->QOR_OnPaint = [&](TNegato*) { ++paints; };
    ASSERT_TRUE(box.negato->AddListImage(list));
    EXPECT_EQ(paints, 1);  // one sort and one refresh for the whole list
    // The expected order comes from sorting a copy directly with the same comparison, which also
    // settles how the test treats any ordering rule of its own.
    std::vector<DCM_STRUCT*> sorted = list;
    Dcm_SortImages(sorted, Dcm_SortImagePosition);
    EXPECT_EQ(box.negato->GetImageList(), sorted);
    box.negato->SortImagePosition();
    EXPECT_EQ(box.negato->GetNbImages(), 1000);
    // A thousand entries that form the same set as the thousand distinct pointers added: none lost
    // and none doubled by the second sort.
    EXPECT_EQ(std::set<DCM_STRUCT*>(box.negato->GetImageList().begin(), box.negato->GetImageList().end()),
              std::set<DCM_STRUCT*>(list.begin(), list.end()));
}

TEST(Negato, ChiffreToLettreNamesEverySpreadsheetColumn) {
    struct Case {
        short n;
        const char* name;
    };
    // Zero-based numbers with letters that have no zero digit: 157 = 6 x 26 + 1, the first letter
    // is number 6 - 1 = 5 (F) and the second number 1 (B). The names grow longer after 25 and
    // after 701; 16383 is the last column of an xlsx sheet.
    const Case cases[] = {{0, "A"},    {25, "Z"},   {26, "AA"},  {51, "AZ"},   {52, "BA"},     {157, "FB"},
                          {167, "FL"}, {168, "FM"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}, {-1, "ZZ"}};
    for (const Case& c : cases) EXPECT_EQ(TNegato::ChiffreToLettre(c.n), c.name) << c.n;
}

TEST(Negato, ProfileExportWritesOneColumnPerImage) {
    StdRecordingDialogHandler dialogs;
    DesktopRecorder desktop;
    struct Case {
        int images;
        const char* lastColumn;
        const char* pastLast;
    };
    // Column A holds the sample index, so n images fill the n columns from B on. Two images end at
    // C; 170 end at zero-based column 170 = 6 x 26 + 14, "FO".
    const Case cases[] = {{2, "C", "D"}, {170, "FO", "FP"}};
    for (const Case& c : cases) {
        Box box;
        const auto added = box.Add(c.images, 80, 8);
        // The title in A2 names the focused image, so the focus is put on one other than the
        // first.
        ASSERT_TRUE(box.negato->SetFocusToImageNumber(1));
        box.negato->StartProfil();
        ASSERT_EQ(box.viewer->GetMouseMode(), 8);
        box.negato->ProfileToExcel();
        ASSERT_FALSE(desktop.opened.empty());
        XLS_Tabulor read;
        // The recorder keeps the files of earlier cases too; the newest is the last.
        ASSERT_TRUE(read.OpenFile(desktop.opened.back(), false, false));
        EXPECT_EQ(read.ReadCellValue(1, "A2"),
                  std::string("        Profil sur l'image ") + added[1]->GetName());
        // The 60 samples, 0 to 59, take rows 4 to 63, and row 64 must be empty.
        EXPECT_EQ(read.ReadCellValue(1, "A4"), "0");
        EXPECT_EQ(read.ReadCellValue(1, "A63"), "59");
        EXPECT_EQ(read.ReadCellValue(1, "A64"), "");
        // Image i samples along x = 10 .. 69: its value is x (i + 1).
        EXPECT_EQ(read.ReadCellValue(1, "B4"), "10");
        // Row 63 is sample 59 at x = 69, and column C is image 1: 69 x 2 = 138. Row 5 below is x =
        // 11, which the last image multiplies by the number of images: 22 or 1870.
        EXPECT_EQ(read.ReadCellValue(1, "C63"), "138");
        EXPECT_EQ(read.ReadCellValue(1, std::string(c.lastColumn) + "5"), std::to_string(11 * c.images));
        EXPECT_EQ(read.ReadCellValue(1, std::string(c.pastLast) + "5"), "");
        // The export steps through the images in the main viewer and leaves it on the last one.
        EXPECT_EQ(box.viewer->CurrentImage, added.back());
        // The profile mode has ended and left no line on the image that showed it.
        EXPECT_EQ(box.viewer->GetMouseMode(), 0);
        for (const DCM_STRUCT* image : added) EXPECT_FALSE(HasNamed(image, TViewer2D::kProfileName));
    }
}

TEST(Negato, TheProfileLineMovesWithTheMouseAndThePopupPlotsMillimetres) {
    Box box;
    const auto added = box.Add(1, 80, 80);
    added[0]->GetHeaderAddress()->colPixelSize = 0.5;
    added[0]->GetHeaderAddress()->rowPixelSize = 0.5;
    box.negato->StartProfil();
    // A QPointer turns null when its object is deleted, which is how the checks below see a pop-up
    // go.
    QPointer<TDcmProfilPop> first = box.negato->GetProfilePopup();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(box.viewer->GetMouseMode(), 8);
    // The line (10, 40) - (70, 40) against the sample index; image 1 holds its column in every pixel.
    ASSERT_EQ(first->Series1->count(), 60);
    // The end point is not sampled: x runs from 10 to 69, which makes 60 values.
    EXPECT_EQ(first->Series1->at(0), QPointF(0, 10));
    EXPECT_EQ(first->Series1->at(59), QPointF(59, 69));

    // Drag the right end down with the mouse: the pop-up replots along the moved line, x in mm.
    const auto at = [&](float x, float y) {
        float mx = 0, my = 0;
        box.viewer->GetMouseFromImageCoordinates(x, y, mx, my);
        return QPoint(static_cast<int>(std::lround(mx)), static_cast<int>(std::lround(my)));
    };
    const QPoint from = at(70, 40), to = at(70, 70);
    QTest::mousePress(box.viewer, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 3; ++step) {
        const QPoint p = from + (to - from) * step / 3;
        // A move during a drag names no button as its cause but reports the left one as held, so
        // the event is built by hand with both. The third step lands exactly on the target.
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(box.viewer->mapToGlobal(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box.viewer, &move);
    }
    QTest::mouseRelease(box.viewer, Qt::LeftButton, Qt::NoModifier, to);
    MTH_2D_FLOAT a, b;
    // The mouse positions were rounded to whole pixels, so the end points are read back from the
    // viewer and not assumed to be (10, 40) and (70, 70).
    ASSERT_TRUE(box.viewer->GetProfilStartingPoint(a));
    ASSERT_TRUE(box.viewer->GetProfilEndingPoint(b));
    ASSERT_GT(b.y - a.y, 20.0f);  // the line moved
    int count = 0;
    const std::vector<double> values = box.viewer->GetProfil(1, count);
    ASSERT_GT(count, 1);
    ASSERT_EQ(first->Series1->count(), count);
    // Length in millimetres divided by the number of samples. For a line of 60 by 30 pixels of 0.5
    // mm that is hypot(30, 15), about 33.5 mm; the last sample lies one step short of the end.
    const float step =
        static_cast<float>(std::hypot((b.x - a.x) * 0.5, (b.y - a.y) * 0.5)) / static_cast<float>(count);
    EXPECT_DOUBLE_EQ(first->Series1->at(0).x(), 0.0);
    EXPECT_NEAR(first->Series1->at(count - 1).x(), (count - 1) * step, 1e-3);
    EXPECT_DOUBLE_EQ(first->Series1->at(count - 1).y(), values.back());
    // Moved beside the host so that it does not cover it in the picture.
    first->move(box.host.width() + 10, 0);
    SaveScreen("negato_profile", box.host);

    // A second "Start" replaces the pop-up; "Stop" closes it and removes the line.
    box.negato->StartProfil();
    // Checked straight after the call, so the old pop-up has to be gone by the time StartProfil
    // returns; one merely left for the event loop to delete later would fail here.
    EXPECT_TRUE(first.isNull());
    QPointer<TDcmProfilPop> second = box.negato->GetProfilePopup();
    ASSERT_NE(second, nullptr);
    box.negato->StopProfil();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(box.negato->GetProfilePopup(), nullptr);
    EXPECT_EQ(box.viewer->GetMouseMode(), 0);
    EXPECT_FALSE(HasNamed(added[0], TViewer2D::kProfileName));
}
