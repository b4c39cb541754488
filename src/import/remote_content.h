#pragma once

#include <QByteArray>
#include <QString>

// Where a remote import leaves the profile text it downloaded, so the add-profile screen can show it.
// While the import reads the text, this shares it; once the import is over it is kept as UTF-8: it waits
// beside the store's measure and save, and a subscription's text is mostly ASCII, half the size of its
// UTF-16 form. It is decoded again only when someone asks to see it.
struct RemoteContent {
    bool isEmpty() const { return wide_.isEmpty() && utf8_.isEmpty(); }
    QString text() const { return utf8_.isEmpty() ? wide_ : QString::fromUtf8(utf8_); }
    void setText(const QString& value)
    {
        wide_ = value;
        utf8_.clear();
    }
    // The text from now on as UTF-8 alone.
    void keepCompact();

private:
    QString wide_;
    QByteArray utf8_;
};
