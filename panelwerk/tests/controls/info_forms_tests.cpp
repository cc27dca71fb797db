// The image information form and the object parameters form.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/info_forms.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/selection_grid.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "viewer_fixtures.h"

namespace {

// Compares a grid with a flat list of property and value pairs: row i holds entries 2i and 2i + 1,
// so four strings mean two rows. Data rows count from 0, without the header.
void ExpectGrid(const TSelectionGrid& grid, const std::vector<std::string>& texts) {
    // Checked first because the loop below indexes the list by the grid's own row count. A failure
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(grid.GetNrOfRows(), static_cast<int>(texts.size() / 2));
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), "Property");
    EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), "Value");
    for (int i = 0; i < grid.GetNrOfRows(); ++i) {
        EXPECT_EQ(grid.Qor_GetCellContains(0, i), texts[static_cast<size_t>(2 * i)]);
        EXPECT_EQ(grid.Qor_GetCellContains(1, i), texts[static_cast<size_t>(2 * i + 1)]);
    }
}

TEST(InfoFormTest, CtSmallAndOddCount) {
    const std::string path = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    // Absent sample data fails the test instead of skipping it.
    if (!std::filesystem::exists(path)) GTEST_FAIL() << "no pydicom test files";
    DCM_STRUCT image(path.c_str(), false, false);
    ASSERT_TRUE(image.IsOk());
    std::vector<std::string> common, representation, modality;
    image.HeaderToString(&common, &representation, &modality);
    // The third grid is compared with this list, so an empty one would leave nothing to check
    // there.
    ASSERT_FALSE(modality.empty());

    auto form = std::make_unique<TDCM_I_INFORMATION>();
    EXPECT_EQ(form->windowTitle(), "Informations DICOM");
    DCM_STRUCT* shown = &image;
    // A zero timer fires only when events are processed, so the closing step is queued before the
    // call that shows the form. With the form as context, the callback is dropped if the form is
    // destroyed first.
    QTimer::singleShot(0, form.get(), [&] {
        panelwerk_testing::SaveScreen("image_information", *form);
        form->close();
    });
    form->ShowInformation(shown);
    ExpectGrid(*form->SelectionGrid1, common);
    ExpectGrid(*form->SelectionGrid2, representation);
    ExpectGrid(*form->SelectionGrid3, modality);
    form.reset();  // deleted once, by its caller

    TSelectionGrid grid;
    // Five strings make two whole pairs; "lost" has no value beside it and gets no row.
    TDCM_I_INFORMATION::FillGrid(grid, {"a", "1", "b", "2", "lost"});
    ExpectGrid(grid, {"a", "1", "b", "2"});
}

TEST(InfoFormTest, NoModalityBlock) {
    auto image = panelwerk_testing::MakeImage(
        4, 4, [](int, int) { return 0; }, "OT");
    std::vector<std::string> common, representation, modality;
    image->HeaderToString(&common, &representation, &modality);
    // Precondition of the test: this modality gives no strings for the third grid.
    ASSERT_TRUE(modality.empty());
    TDCM_I_INFORMATION form;
    form.Fill(image.get());
    // The headers are still set without data. The number of rows is left open: whatever rows the
    // grid has must hold two blank cells.
    const TSelectionGrid& g = *form.SelectionGrid3;
    EXPECT_EQ(g.horizontalHeaderItem(0)->text(), "Property");
    for (int r = 0; r < g.GetNrOfRows(); ++r)
        EXPECT_EQ(*g.Qor_GetRowContains(r), (std::vector<std::string>{"", ""}));
}

// One run of the dialog: the control level is put on the object before it opens, and check sees
// the object after it has closed. A null act stands for the cases where the fields must be
// disabled.
struct ObjectCase {
    const char* name;
    short control;
    std::function<void(TObj_i_ObjectParameters&)> act;  // inside the dialog
    std::function<void(const OBJ_OBJECT&)> check;
};

TEST(ObjectParametersTest, EditObject) {
    // Shared by the cancelled and the confirmed case, so that only the button pressed differs. The
    // values set here differ from those in unchanged, for example line type 4 against 1.
    const auto edits = [](TObj_i_ObjectParameters& d) {
        d.findChild<QLineEdit*>("Obj_Edit")->setText("Tumour");
        d.findChild<QCheckBox*>("Obj_VisibleCheckBox")->setChecked(false);
        d.findChild<QComboBox*>("Obj_LineTypeComboBox")->setCurrentIndex(4);
        d.findChild<QComboBox*>("Obj_LineStyleComboBox")->setCurrentIndex(1);
        d.findChild<QComboBox*>("Obj_ElementTypeComboBox")->setCurrentIndex(3);
        d.findChild<QComboBox*>("Obj_ElementWidthComboBox")->setCurrentIndex(2);
        auto* width = d.findChild<QComboBox*>("Obj_LineWidthComboBox");
        // Not a number: on confirmation the width stays at 1.0 while the other fields are written.
        width->setCurrentText("abc");
        // Clicking the line's shape asks for a colour, which the handler installed below answers
        // without a window.
        QTest::mouseClick(d.findChild<QFrame*>("Obj_LineShape"), Qt::LeftButton);
    };
    const auto unchanged = [](const OBJ_OBJECT& o) {
        EXPECT_EQ(o.GetName(), "Default");
        EXPECT_TRUE(o.GetVisible());
        EXPECT_EQ(o.GetLineType(), 1);
        EXPECT_EQ(o.GetLineStyle(), 3);
        EXPECT_FLOAT_EQ(o.GetLineWidth(), 1.0f);
        // The constant lies above the largest signed 32-bit value, hence the cast; its top byte,
        // B3, is the alpha.
        EXPECT_EQ(o.GetLineColor(), static_cast<int32_t>(0xB30000FFu));
    };
    const ObjectCase cases[] = {
        {"Annuler keeps the object", 5,
         [&](TObj_i_ObjectParameters& d) {
             edits(d);
             d.findChild<QPushButton*>("Obj_Cancel")->click();
         },
         unchanged},
        {"Valider writes the style", 5,
         [&](TObj_i_ObjectParameters& d) {
             edits(d);
             d.findChild<QPushButton*>("Obj_Confirm")->click();
         },
         [](const OBJ_OBJECT& o) {
             EXPECT_EQ(o.GetName(), "Tumour");
             EXPECT_FALSE(o.GetVisible());
             EXPECT_EQ(o.GetLineType(), 4);
             EXPECT_EQ(o.GetLineStyle(), 1);
             EXPECT_EQ(o.GetElementType(), 3);
             EXPECT_FLOAT_EQ(o.GetElementSize(), 2.0f);
             EXPECT_FLOAT_EQ(o.GetLineWidth(), 1.0f);                         // "abc"
             // The chosen 0x302010 replaces the low three bytes of 0xB30000FF, and B3 stays on
             // top.
             EXPECT_EQ(o.GetLineColor(), static_cast<int32_t>(0xB3302010u));  // alpha kept
             // Control level and sensitivity are not among the edits, so confirming must leave
             // them as the loop set them.
             EXPECT_EQ(o.GetControl(), 5);
             EXPECT_FLOAT_EQ(o.GetSensitivity(), 7.5f);
         }},
        {"level 0 disables all", 0, nullptr, unchanged},
        {"level 1 disables all", 1, nullptr, unchanged},
    };
    // Stays installed for the whole loop; the previous handler is kept to be put back afterwards.
    PnlDialogHandler previous = Pnl_SetDialogHandler([](const PnlDialogRequest& r, QWidget*) {
        EXPECT_EQ(r.kind, PnlDialogRequest::Colour);
        PnlDialogAnswer a;
        a.accepted = true;
        a.colour = 0x302010;
        return a;
    });
    for (const ObjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        OBJ_OBJECT object;
        object.SetDefaultParameters();
        object.SetControl(c.control);
        object.SetSensitivity(7.5f);
        // Set explicitly, so the expected width of 1.0 does not rest on the default.
        object.SetLineWidth(1.0f);
        TObj_i_ObjectParameters dialog;
        QTimer::singleShot(0, &dialog, [&] {
            if (c.act) {
                c.act(dialog);
                return;
            }
            for (const char* name :
                 {"Obj_Edit", "Obj_VisibleCheckBox", "Obj_LineTypeComboBox", "Obj_LineStyleComboBox",
                  "Obj_LineWidthComboBox", "Obj_LineShape", "Obj_ElementTypeComboBox",
                  "Obj_ElementWidthComboBox", "Obj_ElementShape"})
                EXPECT_FALSE(dialog.findChild<QWidget*>(name)->isEnabled()) << name;
            panelwerk_testing::SaveScreen("object_parameters_disabled", dialog);
            // Confirming with the fields disabled closes the dialog, and the check then shows that
            // the object kept its values.
            dialog.findChild<QPushButton*>("Obj_Confirm")->click();
        });
        dialog.EditObject(&object);
        c.check(object);
    }
    Pnl_SetDialogHandler(previous);

    OBJ_OBJECT object;
    object.SetDefaultParameters();
    TObj_i_ObjectParameters dialog;
    QTimer::singleShot(0, &dialog, [&] {
        panelwerk_testing::SaveScreen("object_parameters", dialog);
        dialog.reject();
    });
    dialog.EditObject(&object);
}

}  // namespace
