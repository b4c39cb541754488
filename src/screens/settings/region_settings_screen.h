#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStyleOptionViewItem>
#include <functional>
#include <optional>

#include "platform/country_data.h"
#include "screens/settings/first_run_page.h"

class QAction;
class QLabel;
class QLineEdit;
class RegionListModel;
class RowListView;

// The country or region picker. In the first run (`nextText` given) a pick is stored and the page
// stays; opened from the diversion options, a pick is stored, marks the settings changed and closes.
// Either way a pick empties the DNS client subnet, which belongs to the old region. The settings are
// saved when the page closes.
class RegionSettingsScreen : public FirstRunPage {
    Q_OBJECT
public:
    RegionSettingsScreen(bool canPop, bool showBack, std::optional<QString> nextText = {});
    ~RegionSettingsScreen() override;

    // The flag of a country, 30 by 30, or a null pixmap when it cannot be drawn; the emoji font's
    // flag unless a test gives another source.
    using FlagSource = std::function<QPixmap(const QString& alpha2)>;
    static void setFlagSourceForTest(FlagSource source);
    static void resetForTest();
    static QPixmap emojiFlag(const QString& alpha2);

    // The countries a search text shows, in table order: alpha-2 or alpha-3 code, or the name in the
    // current language, starting with the text (any case). An empty text shows all.
    static QList<int> search(const QString& text, const QString& languageKey);
    // The same as the list's filter over rows of the country table; none for an empty text.
    static std::function<bool(const int&)> searchFilter(const QString& text, const QString& languageKey);
    // Where a country row draws its flag, code and name, in the row's direction.
    struct RowLayout {
        QRect flag;
        QRect code;
        QRect name;
    };
    static RowLayout rowLayout(const QStyleOptionViewItem& option, const QString& code);

    RowListView* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    int knownFlagCount() const { return int(knownFlags_.size()); }
    // The alpha-2 codes the list shows, in order.
    QStringList shownCodes() const;
    void pickRow(int row);

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    void loadFlags();
    void onSearch();
    void onClear();
    void applySearch();

    bool canPop_;
    bool showBack_;
    std::optional<QString> nextText_;
    bool loaded_ = false;
    QSet<int> knownFlags_;
    QList<QPixmap> flags_;
    RegionListModel* model_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* searchIcon_ = nullptr;
    QAction* clear_ = nullptr;
    // The look the search field's icons were drawn for.
    std::optional<bool> searchIconsDark_;
    QLabel* note_ = nullptr;
    QLabel* currentFlag_ = nullptr;
    QLabel* currentText_ = nullptr;  // the code
    QLabel* currentName_ = nullptr;
    RowListView* list_ = nullptr;
};
