#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>
#include <optional>

#include "stores/diversion_group_edit.h"
#include "ui/lasy_rendering_state.h"
#include "ui/row_list.h"

class DiversionCustomRules;
class PageHeader;
class QLabel;
class RoutingNameListView;
struct TextInputOptions;

// The user's own diversion groups (the custom set of the diversion store), keyed by name: add, rename
// (double tap; the outbound choice moves with the name), delete, drag to reorder, open the editor, add
// from the region's preset or from a custom-rules file, export to such a file.
class DiversionGroupCustomScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit DiversionGroupCustomScreen(
        std::optional<DiversionGroupCustomEditOptions> options = std::nullopt);

    const QStringList& names() const { return names_; }
    RoutingNameListView* list() const { return list_; }

    QCoro::Task<> onTapItem(QString name);
    QCoro::Task<> onTapModifyName(QString name);
    QCoro::Task<> onTapDel(QString name);
    void onReorder(int from, int to);
    QCoro::Task<> onTapMore();
    QCoro::Task<> onTapAddCustom();
    QCoro::Task<> onTapAddCustom2();
    QCoro::Task<> onTapAddImport();
    QCoro::Task<> onTapExport();

    // The refusal of a name the dialog cannot take (empty, too long, taken), or none.
    static std::optional<QString> nameRefusal(const QString& typed);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void buildData();
    // The checklist of `rules`, then the list built afresh.
    QCoro::Task<> openChecklist(QString title, DiversionCustomRules rules);
    TextInputOptions nameInputOptions();

    std::optional<DiversionGroupCustomEditOptions> options_;
    QStringList names_;
    KeyedRowModel<QString> model_;
    PageHeader* header_ = nullptr;
    QLabel* tip_ = nullptr;
    RoutingNameListView* list_ = nullptr;
};
