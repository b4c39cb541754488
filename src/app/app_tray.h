#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// The tray icon: its grey or coloured image, its tool tip and its menu. On a desktop without a system
// tray there is no icon at all (`available()` false) and the frame lets the window's close quit.
class AppTray : public QObject {
    Q_OBJECT
public:
    explicit AppTray(QObject* parent = nullptr);
    ~AppTray() override;

    bool available() const { return icon_ != nullptr; }
    bool grey() const { return grey_; }
    QSystemTrayIcon* icon() const { return icon_.get(); }

    // The image file for a colour, below the asset folder.
    static QString iconPath(bool grey);
    // Waits, sets the image and the tool tip. A failed image keeps the old one and `grey()`; with
    // `quitOnFailure` the frame is asked to quit a second later.
    void setTray(bool grey, bool quitOnFailure);
    // The menu for the current colour, its items named by their keys.
    QMenu* menu() const { return menu_.get(); }
    void rebuildMenu();
    // The icon goes away for good.
    void destroy();

    // Whether the desktop shows tray icons, as a test says.
    static void setSystemTrayAvailableForTest(bool (*available)());
    // The wait before an image is set (300 ms).
    static void setIconDelayMsForTest(int ms);
    static void resetForTest();

Q_SIGNALS:
    void clicked();
    void menuItemClicked(const QString& key);
    void quitRequested();
    // Each `setTray` ends with it (tests wait for it).
    void traySet(bool success);

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    bool grey_ = true;
};
