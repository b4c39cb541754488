#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <functional>

#include "settings_kit/group_item.h"
#include "ui/long_press.h"
#include "ui/page_context.h"

class QHBoxLayout;
class RedDot;
class QToolButton;
struct ThemeData;
class TextFieldEx;

// A label that wraps onto at most a few lines and cuts the last one with an ellipsis; the whole text
// is its tooltip when it had to be cut.
class GroupItemLabel : public QLabel {
    Q_OBJECT
public:
    explicit GroupItemLabel(QWidget* parent = nullptr, int maxLines = 3);
    // Cheap on every draw: the same text again changes nothing.
    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    QString fullText_;
    int maxLines_;
};

// The base of the seven row widgets. A row is drawn from its options on every draw of its page; the
// page keeps the row widget while the row stays of the same kind and label, and `setOptions` writes
// only what changed, so a redraw does not flicker and a field being typed in keeps its focus.
class GroupItemRow : public QWidget {
    Q_OBJECT
public:
    using Kind = GroupItemOptions::Kind;
    static constexpr int kRowHeight = 46;

    virtual Kind kind() const = 0;
    // `options` is of this row's kind (its first set slot).
    virtual void setOptions(const GroupItemOptions& options) = 0;

    // The row widget for the first set slot; none when no slot is set.
    static GroupItemRow* create(const GroupItemOptions& options, QWidget* parent = nullptr);

    // Runs a row's callback to its end; a failure is shown as an alert over the row's screen.
    template <typename... Args>
    static QCoro::Task<void> runGuarded(PageContext context, GroupCallback<Args...> callback, Args... args);

protected:
    explicit GroupItemRow(QWidget* parent);

    // Whether a click (and Enter or Space while focused) runs `tapped()`.
    void setTappable(bool tappable);
    void setLongPressable(bool longPressable) { longPressable_ = longPressable; }
    virtual void tapped() {}
    virtual void longPressed() {}

    // The info icon that starts every row with tips; hidden while `tips` is absent or empty.
    QToolButton* addInfoIcon(QHBoxLayout* layout);
    void setTips(QToolButton* icon, const std::optional<QString>& tips);
    static void showFailure(const PageContext& context, const QString& text);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool tappable_ = false;
    bool longPressable_ = false;
    LongPress* longPress_ = new LongPress(this);
};

class GroupItemText : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemText(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::text; }
    void setOptions(const GroupItemOptions& options) override;

protected:
    void tapped() override;

private:
    std::shared_ptr<GroupItemTextOptions> options_;
    QHBoxLayout* layout_;
    GroupItemLabel* label_;
    GroupItemLabel* value_;
};

class GroupItemTextField : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemTextField(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::textField; }
    void setOptions(const GroupItemOptions& options) override;
    TextFieldEx* field() const { return field_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<GroupItemTextFieldOptions> options_;
    QList<QRegularExpression> filters_;
    std::optional<QFont> font_;
    bool autofocusDone_ = false;
    QHBoxLayout* layout_;
    QToolButton* tips_;
    GroupItemLabel* label_;
    TextFieldEx* field_;
};

// An on/off switch that shows the value it is given and does not flip itself when clicked.
class GroupSwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 44;
    static constexpr int kHeight = 24;

    explicit GroupSwitchButton(QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QSize sizeHint() const override { return {kWidth, kHeight}; }
    // Draws a switch in `box`, as the button and the painted lists show one.
    static void paintSwitch(QPainter& painter, const QRectF& box, bool on, bool rightToLeft,
                            const ThemeData& theme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

class GroupItemSwitch : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemSwitch(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::switchRow; }
    void setOptions(const GroupItemOptions& options) override;

private:
    void flip();
    std::shared_ptr<GroupItemSwitchOptions> options_;
    QToolButton* tips_;
    GroupItemLabel* label_;
    GroupSwitchButton* switch_;
};

class GroupItemPush : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemPush(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::push; }
    void setOptions(const GroupItemOptions& options) override;

protected:
    void tapped() override;
    void longPressed() override;

private:
    std::shared_ptr<GroupItemPushOptions> options_;
    std::optional<QColor> valueColor_;
    std::optional<QFont> valueFont_;
    QHBoxLayout* layout_;
    QToolButton* tips_;
    RedDot* reddot_;
    QWidget* reddotGap_;
    QLabel* icon_;
    GroupItemLabel* label_;
    GroupItemLabel* value_;
};

class GroupItemTimerIntervalPicker : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemTimerIntervalPicker(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::timerIntervalPicker; }
    void setOptions(const GroupItemOptions& options) override;

    // The interval as the row shows it, in the largest whole unit; `disableText` for none.
    static QString durationToString(const GroupItemTimerIntervalPickerOptions& options,
                                    const QString& disableText);

protected:
    void tapped() override;

private:
    std::shared_ptr<GroupItemTimerIntervalPickerOptions> options_;
    QToolButton* tips_;
    GroupItemLabel* label_;
    QLabel* value_;
};

class GroupItemDateTimeDurationPicker : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemDateTimeDurationPicker(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::dateTimePeriodPicker; }
    void setOptions(const GroupItemOptions& options) override;

    QDateTime shownStart() const { return shownStart_; }
    QDateTime shownEnd() const { return shownEnd_; }
    // Shows a confirmed pick at once, without a page redraw.
    void setShown(const QDateTime& start, const QDateTime& end);

    static QString dateText(const QDateTime& moment);

protected:
    void tapped() override;

private:
    std::shared_ptr<GroupItemDateTimePeriodPickerOptions> options_;
    // The period the options gave; while it stays, a redraw keeps the period picked last.
    QDateTime givenStart_;
    QDateTime givenEnd_;
    QDateTime shownStart_;
    QDateTime shownEnd_;
    GroupItemLabel* label_;
    QLabel* start_;
    QLabel* end_;
};

class GroupItemStringPicker : public GroupItemRow {
    Q_OBJECT
public:
    explicit GroupItemStringPicker(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::stringPicker; }
    void setOptions(const GroupItemOptions& options) override;

    // The text shown for the current choice.
    static QString shownValue(const GroupItemStringPickerOptions& options);

protected:
    void tapped() override;

private:
    std::shared_ptr<GroupItemStringPickerOptions> options_;
    QHBoxLayout* layout_;
    QToolButton* tips_;
    GroupItemLabel* label_;
    GroupItemLabel* value_;
};

template <typename... Args>
QCoro::Task<void> GroupItemRow::runGuarded(PageContext context, GroupCallback<Args...> callback, Args... args)
{
    QString failure;
    try {
        co_await GroupCallbacks::call<Args...>(std::move(callback), args...);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!failure.isNull())
        showFailure(context, failure);
}
