#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "ui/lasy_rendering_state.h"

class CircularProgressIndicator;
class PageHeader;
class QLabel;
class QPushButton;
class QStackedWidget;

// Installs a downloaded update: the offered version and one button that hands the verified installer
// to the system's installer and, once that runs, stops the core and ends the program.
class VersionUpdateScreen : public LasyRenderingState {
    Q_OBJECT
public:
    VersionUpdateScreen();

    bool busy() const { return busy_; }
    // The button's action.
    QCoro::Task<> checkReplace();

    // Ends the program once the installer runs; tests record it instead.
    using Exit = std::function<void()>;
    static void setExitForTest(Exit exit);
    static void resetForTest();

protected:
    void setupUi() override;
    void render() override;

private:
    static QCoro::Task<> runCheckReplace(QPointer<VersionUpdateScreen> screen);
    // The package cannot be installed from here (no pkexec), or pkexec ended before the installer ran
    // (`promptEnded`): where it is and the command for a terminal.
    static QCoro::Task<> runManualInstall(QPointer<VersionUpdateScreen> screen, QString package,
                                          bool promptEnded);

    bool busy_ = false;
    PageHeader* header_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QStackedWidget* buttonStack_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    CircularProgressIndicator* progress_ = nullptr;
};
