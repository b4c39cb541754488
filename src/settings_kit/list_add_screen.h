#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "settings_kit/generic_editor_screen.h"

// Adds and removes the texts of a list that belongs to the caller. The list is edited in place as the
// user acts, so the caller reads it once the screen has closed; leaving with back keeps every change.
// Tapping an entry closes the screen with that entry as its answer.
//
// An add that is already in the list changes nothing and says nothing; an add is stored as typed,
// blanks included, so " a" and "a" are two entries.
class ListAddScreen : public GenericEditorScreen {
    Q_OBJECT
public:
    // Replaces the add dialog (for example: pick a server and give its tag); none: cancelled.
    using CustomAdd = std::function<QCoro::Task<std::optional<QString>>(PageContext context)>;

    struct Options {
        QString title;
        std::shared_ptr<QStringList> list;
        // Entries drawn in red (chain servers that no longer exist, say).
        QSet<QString> invalidSet;
        QString addTitle;  // empty: the word for add
        QString addHint;   // empty: no label
        CustomAdd customAdd;
        // The entries are secrets: shown as dots, and typed hidden.
        bool obscureText = false;
    };

    explicit ListAddScreen(Options options);

    // The route name of the editor for `id` (the settings its route is pushed with).
    static QString routSettings(const QString& id);
    // Pushes the editor over `from`; completes with the tapped entry, none after back.
    static QCoro::Task<std::optional<QVariant>> open(PageContext from, QString id, Options options);

    const Options& options() const { return options_; }

protected:
    QStringList rowTexts() const override;
    QList<bool> invalidRows(const QStringList& texts) const override;
    bool obscured() const override { return options_.obscureText; }
    void rowTapped(int row, const QString& text) override;
    void removeTapped(int row, const QString& text) override;
    void actionTapped() override;

    ListAddScreen(Options options, bool canAdd);

private:
    static QCoro::Task<void> add(QPointer<ListAddScreen> self);

    Options options_;
    bool adding_ = false;
};

// Only removes entries of the caller's list; otherwise as ListAddScreen.
class ListRemoveScreen : public ListAddScreen {
    Q_OBJECT
public:
    ListRemoveScreen(QString title, std::shared_ptr<QStringList> list, QSet<QString> invalidSet = {});

    static QString routSettings();
    static QCoro::Task<std::optional<QVariant>> open(PageContext from, QString title,
                                                     std::shared_ptr<QStringList> list,
                                                     QSet<QString> invalidSet = {});
};
