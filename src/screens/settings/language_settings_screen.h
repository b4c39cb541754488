#pragma once

#include <QString>
#include <functional>

#include "i18n/app_locale.h"
#include "screens/settings/first_run_page.h"
#include "ui/row_list.h"

// The language list. In the first run (`nextText` given) a pick switches the language at once and the
// page stays until its forward control; opened from the settings, a pick switches and closes. The
// settings are saved when the page closes.
class LanguageSettingsScreen : public FirstRunPage {
    Q_OBJECT
public:
    // `nextText` is asked on every redraw, so the label follows the language just picked.
    LanguageSettingsScreen(bool canPop, bool showBack, std::function<QString()> nextText = {});

    // One row per language, keyed by its language tag, showing the language's own name.
    RowListView* list() const { return list_; }
    const KeyedRowModel<AppLocale>& languages() const { return model_; }

protected:
    void setupUi() override;
    void render() override;
    void dispose() override;

private:
    QCoro::Task<> pick(QString tag);

    bool canPop_;
    bool showBack_;
    std::function<QString()> nextText_;
    KeyedRowModel<AppLocale> model_;
    RowListView* list_ = nullptr;
};
