// TCheckedGroupBox: a group box with a check box on its caption line, meant to switch the group's
// content on and off. The box carries no text of its own: the group's title is drawn right after
// it, so it stays readable. Checking does not disable the group's children; the client decides
// what the state means (OnCheck).
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QPointer>
#include <functional>

class TCustomCheckedGroupBox : public QGroupBox {
    Q_OBJECT
  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TCustomCheckedGroupBox(QWidget* owner = nullptr);
    ~TCustomCheckedGroupBox() override;

    // The box's state; false when the box was destroyed from outside (then writing does nothing).
    bool GetChecked() const;
    void SetChecked(bool value);

    // Raises OnCheck with the group box (not the check box) as sender.
    void CheckBoxCheck(QObject* sender);
    // Places the box at (8, 0): width = caption width + 19, height = max(caption height, 17), the
    // caption measured with the group box's font. Nothing without a box or before it has a parent.
    void ResizeCheckBox();

    // The check box, null once destroyed from outside.
    QCheckBox* CheckBox() const { return checkBox.data(); }

    // Raised on every change of the box's state, by the user or through SetChecked; never when
    // the state written is the one it already has.
    TNotifyEvent OnCheck;

  protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    QPointer<QCheckBox> checkBox;
};

class TCheckedGroupBox : public TCustomCheckedGroupBox {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ GetChecked WRITE SetChecked)
  public:
    using TCustomCheckedGroupBox::TCustomCheckedGroupBox;
    // The writer a form compiled by uic calls for Checked: the box's state, not the group box's own
    // checkable title.
    void setChecked(bool value) { SetChecked(value); }
};
