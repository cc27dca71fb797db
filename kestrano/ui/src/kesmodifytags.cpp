/*
 * Shows one tag in a small dialog and lets the user edit its value. The tag's texts and the
 * modifiable flag are members to be set before ShowDialog, which copies them into the widgets. OK
 * copies the edited text back into value and sets confirmed, while Cancel leaves both as they
 * were, so a caller reads them once the dialog has closed.
 */
#include <Kestrano/kesmodifytags.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmModifyTag::TfrmModifyTag(QWidget* owner) : QDialog(owner) {
    setObjectName("frmModifyTag");
    setWindowTitle("Modify tag");
    auto named = [this](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    gbTagInfo = named(new QGroupBox("Tag", this), "gbTagInfo");
    lbGroup = named(new QLabel("Group :"), "lbGroup");
    lbElement = named(new QLabel("Element :"), "lbElement");
    lbValue = named(new QLabel("Value :"), "lbValue");
    lbDescription = named(new QLabel("Description :"), "lbDescription");
    // These dashes only hold the place until ShowDialog writes the tag's own texts.
    lbGr = named(new QLabel("-----------------------"), "lbGr");
    lbEl = named(new QLabel("-----------------------"), "lbEl");
    lbDesc = named(new QLabel("-----------------------"), "lbDesc");
    edValue = named(new QLineEdit, "edValue");
    edValue->setMinimumWidth(320);
    // Widgets made above without a parent get one, and so an owner, when they are added to this
    // layout.
    auto* grid = new QGridLayout(gbTagInfo);
    grid->addWidget(lbGroup, 0, 0);
    grid->addWidget(lbGr, 0, 1);
    grid->addWidget(lbElement, 1, 0);
    grid->addWidget(lbEl, 1, 1);
    grid->addWidget(lbDescription, 2, 0);
    grid->addWidget(lbDesc, 2, 1);
    grid->addWidget(lbValue, 3, 0);
    grid->addWidget(edValue, 3, 1);
    btnOK = named(new QPushButton("OK"), "btnOK");
    btnCancel = named(new QPushButton("Cancel"), "btnCancel");
    btnOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbTagInfo);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmModifyTag::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmModifyTag::btnCancelClick);
}

void TfrmModifyTag::ShowDialog(bool modal) {
    Kes_ReadCaption(lbGroup, context, "lb_Group");
    lbGr->setText(QString::fromStdString(group));
    lbEl->setText(QString::fromStdString(element));
    lbDesc->setText(QString::fromStdString(description));
    edValue->setText(QString::fromStdString(value));
    edValue->setEnabled(modifiable);
    edValue->setReadOnly(!modifiable);
    // exec() returns after the user has closed the dialog; show() returns at once, before value
    // can have changed.
    if (modal)
        exec();
    else
        show();
}

void TfrmModifyTag::btnOKClick() {
    // Stored before accept(), so the new value is there when exec() returns.
    value = edValue->text().toStdString();
    confirmed = true;
    accept();
}

void TfrmModifyTag::btnCancelClick() {
    reject();
}
