#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

#include "stores/diversion_group_edit.h"
#include "ui/lasy_rendering_state.h"

class PageHeader;
class QLabel;
class QPlainTextEdit;
class QRadioButton;
class QToolButton;

// The editor of one custom diversion group: a multi-line field per shown match list (one entry a line,
// some with a picker), the any/all choice, and the done icon that checks every entry and saves.
class DiversionGroupCustomEditScreen : public LasyRenderingState {
    Q_OBJECT
public:
    DiversionGroupCustomEditScreen(QString groupName, DiversionGroupCustomEditOptions options);

    // The field of a shown list (null for a hidden one) and its picker button (null when it has none).
    QPlainTextEdit* field(DiversionEditField which) const { return fields_[size_t(which)]; }
    QToolButton* picker(DiversionEditField which) const { return pickers_[size_t(which)]; }
    LogicOperations logic() const { return logic_; }

    QCoro::Task<> onTapSave();
    QCoro::Task<> onTapPicker(DiversionEditField which);

    // The current Wi-Fi network's name and BSSID; tests give their own.
    using WifiSource = std::function<QCoro::Task<std::pair<QString, QString>>()>;
    static void setWifiSourceForTest(WifiSource source);
    static void resetForTest();

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    QCoro::Task<std::optional<QStringList>> runPicker(DiversionEditField which);

    QString groupName_;
    DiversionGroupCustomEditOptions options_;
    bool groupFound_ = false;
    LogicOperations logic_ = LogicOperations::or_;
    bool saving_ = false;
    DiversionEditTexts startTexts_;
    std::array<QPlainTextEdit*, kDiversionEditFieldCount> fields_{};
    std::array<QToolButton*, kDiversionEditFieldCount> pickers_{};
    std::array<QLabel*, kDiversionEditFieldCount> labels_{};
    // The shipped codes for the built-in picker, read the first time it opens.
    std::optional<QStringList> builtInCodes_;

    PageHeader* header_ = nullptr;
    QLabel* tip_ = nullptr;
    QWidget* logicRow_ = nullptr;
    QLabel* logicLabel_ = nullptr;
    QRadioButton* orChoice_ = nullptr;
    QRadioButton* andChoice_ = nullptr;
};
