#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "platform/uwp_utils.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class CircularProgressIndicator;
class GlyphButton;
class PageHeader;
class QCheckBox;
class QStackedWidget;

struct UwpExemptionRow {
    int number = 0;
    QString name;
    QString sid;
    bool checked = false;
    bool operator==(const UwpExemptionRow&) const = default;
};

class UwpExemptionList : public RowListView {
    Q_OBJECT
public:
    explicit UwpExemptionList(QWidget* parent = nullptr);
    KeyedRowModel<UwpExemptionRow>& rows() { return model_; }
    // Where a user's click on a row's check box lands.
    QPoint checkPoint(int row) const;

Q_SIGNALS:
    void checkTapped(int row);

private:
    KeyedRowModel<UwpExemptionRow> model_;
};

// The packaged apps of the current user and whether each may reach the loopback interface (and so
// the proxy's local ports). The user ticks the apps; done applies only the difference to what the
// system reported, then reads the system's state again.
class UWPLoopbackExemptionWindowsScreen : public LasyRenderingState {
    Q_OBJECT
public:
    UWPLoopbackExemptionWindowsScreen();

    const QList<UWPMapping>& mappings() const { return mappings_; }
    const QStringList& selected() const { return selected_; }
    const QStringList& exempted() const { return exempted_; }
    bool loading() const { return loading_; }
    UwpExemptionList* list() const { return list_; }
    QCheckBox* selectAllBox() const { return selectAll_; }

    // Display-name order: plain code-unit comparison, so capitals come first.
    static bool sort(const UWPMapping& a, const UWPMapping& b);
    // Whether a text has the form of a security identifier; nothing else is handed to the tool.
    static bool isSid(const QString& text);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    static QCoro::Task<void> getUWPMappings(QPointer<UWPLoopbackExemptionWindowsScreen> self);
    static QCoro::Task<void> getUWPNetIsolation(QPointer<UWPLoopbackExemptionWindowsScreen> self);
    static QCoro::Task<void> onTapDone(QPointer<UWPLoopbackExemptionWindowsScreen> self);
    void toggle(int row);
    void selectAll(bool on);

    bool loading_ = true;
    QList<UWPMapping> mappings_;
    QStringList exempted_;
    QStringList selected_;
    std::optional<bool> selectAllValue_;
    bool applying_ = false;

    PageHeader* header_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    GlyphButton* done_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    CircularProgressIndicator* progress_ = nullptr;
    UwpExemptionList* list_ = nullptr;
};
