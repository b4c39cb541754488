#pragma once

#include <qcoro/qcorotask.h>

#include "settings_kit/group_item.h"
#include "stores/server_config.h"
#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class GroupPageView;
class PageHeader;
class QLabel;
class QPushButton;
class QToolButton;
class TextFieldEx;

// Adds a local profile from a profile file the user picks; the remark defaults to the file's name.
class AddProfileByImportFromFileScreen : public LasyRenderingState {
    Q_OBJECT
public:
    static inline const QStringList kExtensions{QStringLiteral("yaml"), QStringLiteral("yml"),
                                                QStringLiteral("txt"), QStringLiteral("json"),
                                                QStringLiteral("conf")};
    // Larger files are refused before they are read: no profile file comes near this.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    AddProfileByImportFromFileScreen();

    QCoro::Task<> onPressChooseFile();
    QCoro::Task<> onAdd();
    QCoro::Task<> onTapFilter();

    const QString& filePath() const { return filePath_; }
    bool busy() const { return busy_; }

protected:
    void setupUi() override;
    void render() override;

private:
    QList<GroupItem> getGroupOptions();

    QString filePath_;
    bool busy_ = false;
    bool keepDiversionRules_ = false;
    bool testLatencyAutoRemove_ = false;
    ProxyFilter proxyFilter_;

    PageHeader* header_ = nullptr;
    QToolButton* save_ = nullptr;
    CircularProgressIndicator* progress_ = nullptr;
    GroupPageView* options_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* remarkLabel_ = nullptr;
    TextFieldEx* remark_ = nullptr;
};
