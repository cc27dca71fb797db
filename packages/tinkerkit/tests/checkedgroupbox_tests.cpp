// The checked group box: where the box sits, when OnCheck is raised, a box destroyed from outside,
// and the title readable beside the box on the screen.
#include <Tinkerkit/checkedgroupbox.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QtTest/QTest>
#include <vector>

#include "screen_capture.h"

namespace {

TEST(CheckedGroupBox, BoxPlacedOverTheCaption) {
    QWidget form;
    auto* group = new TCheckedGroupBox(&form);
    group->setGeometry(10, 10, 300, 120);
    group->ResizeCheckBox();
    ASSERT_NE(group->CheckBox(), nullptr);
    EXPECT_EQ(group->CheckBox()->geometry(), QRect(8, 0, 19, 17));  // empty caption

    QFont large = group->font();
    large.setPixelSize(30);
    group->setFont(large);
    group->setTitle("Contours");
    group->ResizeCheckBox();
    const QFontMetrics metrics(large);
    const int cx = metrics.horizontalAdvance("Contours");
    ASSERT_GT(metrics.height(), 17);
    EXPECT_EQ(group->CheckBox()->geometry(), QRect(8, 0, cx + 19, metrics.height()));

    // A caption changed on a shown box is measured again when it paints.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    group->setTitle("C");
    QTest::qWait(50);
    EXPECT_EQ(group->CheckBox()->width(), metrics.horizontalAdvance("C") + 19);
}

TEST(CheckedGroupBox, OnCheckFollowsEveryChangeWithTheGroupAsSender) {
    QWidget form;
    auto* group = new TCheckedGroupBox(&form);
    group->setGeometry(10, 10, 300, 120);
    std::vector<QObject*> senders;
    group->OnCheck = [&](QObject* sender) { senders.push_back(sender); };
    EXPECT_FALSE(group->GetChecked());
    group->SetChecked(true);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], group);
    EXPECT_TRUE(group->property("Checked").toBool());
    group->SetChecked(true);  // the same value: nothing
    EXPECT_EQ(senders.size(), 1u);

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(group->CheckBox(), Qt::LeftButton, {}, QPoint(8, group->CheckBox()->height() / 2));
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[1], group);
    EXPECT_FALSE(group->GetChecked());
}

TEST(CheckedGroupBox, BoxDestroyedFromOutsideIsForgotten) {
    TCheckedGroupBox group;
    int raised = 0;
    group.OnCheck = [&](QObject*) { ++raised; };
    group.SetChecked(true);
    delete group.CheckBox();
    EXPECT_EQ(group.CheckBox(), nullptr);
    EXPECT_FALSE(group.GetChecked());
    group.SetChecked(true);
    group.ResizeCheckBox();
    EXPECT_FALSE(group.GetChecked());
    EXPECT_EQ(raised, 1);
}

TEST(CheckedGroupBox, TitleReadableBesideTheBox) {
    QWidget form;
    form.resize(320, 160);
    auto* group = new TCheckedGroupBox(&form);
    group->setTitle("Contours visibles");
    group->setGeometry(10, 10, 300, 120);
    group->SetChecked(true);
    const QImage shot =
        kestrano::testing::ScreenPart(kestrano::testing::SaveScreen("checkedgroupbox", form), form);
    // The title's ink lies right of the box's indicator and inside the box's width.
    const QRect box = group->CheckBox()->geometry().translated(group->pos());
    int dark = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left() + 20; x <= box.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 100) ++dark;
    EXPECT_GT(dark, 20);
}

}  // namespace
