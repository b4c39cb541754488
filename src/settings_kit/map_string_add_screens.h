#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <memory>
#include <utility>

#include "settings_kit/generic_editor_screen.h"

// A key with its list of values (a domain and its addresses, a header and its values).
struct MapStringAndListPair {
    QString key;
    std::shared_ptr<QStringList> values;
};
using MapStringAndListPairs = std::shared_ptr<QList<MapStringAndListPair>>;
using MapStringAndStringPairs = std::shared_ptr<QList<std::pair<QString, QString>>>;

// Edits a map that belongs to the caller, held as pairs in the caller's order: the caller turns its map
// into the pairs, opens the screen, waits for it to close and rebuilds its map from the pairs. Both
// screens edit the pairs in place; the list shows the keys only. A key that is already there is not
// added again, silently; keys are stored as typed.
//
// Tapping a key opens the value list of that key in ListAddScreen.
class MapStringAndListAddScreen : public GenericEditorScreen {
    Q_OBJECT
public:
    struct Options {
        QString title;
        MapStringAndListPairs list;
        QString keyTitle;    // empty: the word for add
        QString keyHint;     // empty: no label
        QString valueTitle;  // the value editor's add title
        QString valueHint;   // the value editor's add label
    };

    explicit MapStringAndListAddScreen(Options options);
    static QCoro::Task<void> open(PageContext from, Options options);

protected:
    QStringList rowTexts() const override;
    void rowTapped(int row, const QString& text) override;
    void removeTapped(int row, const QString& text) override;
    void actionTapped() override;

private:
    static QCoro::Task<void> addKey(QPointer<MapStringAndListAddScreen> self);
    static QCoro::Task<void> editValues(QPointer<MapStringAndListAddScreen> self, int row);

    Options options_;
    bool busy_ = false;
};

// Tapping a key asks for its one value, prefilled with the current one. A new key has an empty value
// until the user gives one.
class MapStringAndStringAddScreen : public GenericEditorScreen {
    Q_OBJECT
public:
    MapStringAndStringAddScreen(QString title, MapStringAndStringPairs list);
    static QCoro::Task<void> open(PageContext from, QString title, MapStringAndStringPairs list);

protected:
    QStringList rowTexts() const override;
    void rowTapped(int row, const QString& text) override;
    void removeTapped(int row, const QString& text) override;
    void actionTapped() override;

private:
    static QCoro::Task<void> addKey(QPointer<MapStringAndStringAddScreen> self);
    static QCoro::Task<void> editValue(QPointer<MapStringAndStringAddScreen> self, QString key);

    MapStringAndStringPairs list_;
    bool busy_ = false;
};
