#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>

#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class PageHeader;
class RoutingNameListView;

// The user's own automatic-selection groups of the custom profile, listed by remark: add by name,
// delete at once, and choose a group's servers and expressions in the multi-select server screen.
class UrlTestGroupCustomScreen : public LasyRenderingState {
    Q_OBJECT
public:
    UrlTestGroupCustomScreen();

    const QStringList& remarks() const { return remarks_; }
    RoutingNameListView* list() const { return list_; }

    QCoro::Task<> onTapAdd();
    void onTapDel(const QString& remark);
    QCoro::Task<> onTapItem(QString remark);

    // Whether two lists hold other members: the size of their union differs from either length (a new
    // order alone is the same; a list with repeats always differs).
    static bool differsAsSet(const QStringList& a, const QStringList& b);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;

private:
    void buildData();

    QStringList remarks_;
    KeyedRowModel<QString> model_;
    PageHeader* header_ = nullptr;
    RoutingNameListView* list_ = nullptr;
};
