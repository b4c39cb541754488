#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <optional>

// Where and why a text is not a URI reference. The text never carries the input itself: links hold
// passwords.
struct UriParseError {
    qsizetype position = 0;  // UTF-16 index into the parsed text
    QString kind;

    QString text() const;
};

using UriQueryItems = QList<QPair<QString, QString>>;

// One URI reference in the generic syntax (RFC 3986), read the way links and server addresses are
// written by people and other programs:
// - the scheme is lower-cased; a reference without ":" before its first "/", "?" or "#" has none;
// - the user information is everything before the last "@" of the authority, as written;
// - a registered name is lower-cased, an IP literal loses its brackets;
// - characters that a component may not hold (blanks, non-ASCII letters, a "%" without two hexadecimal
//   digits, "@" inside the user information, a second "#") are percent-encoded in UTF-8, so decoding a
//   component gives back what the text held; escapes already written stay as they are.
// Refused: a scheme with characters outside letters, digits, "+", "-", "."; a ":" before the first
// "/" without a scheme in front; an unterminated or malformed IP literal; "[" or "]" elsewhere in the
// host; a port that is not decimal or is above 65535. An IPv6 literal in which "::" stands for a single
// group is refused too (RFC 5952 forbids it and strict readers refuse it); the share-link reader repairs
// such hosts before parsing again.
class Uri {
public:
    static std::optional<Uri> parse(const QString& text, UriParseError* error = nullptr);

    const QString& scheme() const { return scheme_; }
    bool hasScheme() const { return !scheme_.isEmpty(); }
    bool hasAuthority() const { return hasAuthority_; }
    const QString& userInfo() const { return userInfo_; }
    const QString& host() const { return host_; }
    // The host came in brackets (an IPv6 address or a future IP literal).
    bool hostIsIpLiteral() const { return hostIsIpLiteral_; }
    // The port as written; absent when none or an empty one is written.
    std::optional<int> port() const { return port_; }
    int portOrZero() const { return port_.value_or(0); }
    const QString& path() const { return path_; }
    bool hasQuery() const { return query_.has_value(); }
    QString query() const { return query_.value_or(QString()); }
    bool hasFragment() const { return fragment_.has_value(); }
    QString fragment() const { return fragment_.value_or(QString()); }

    // The query read as a form: pieces split at "&", each at its first "="; keys and values decoded
    // with "+" as a blank; a piece without "=" has the empty value, a piece starting with "=" is
    // skipped. A repeated key keeps its first place and its last value. A piece whose bytes are not
    // UTF-8 stays as written.
    UriQueryItems queryItems() const;
    std::optional<QString> queryValue(const QString& key) const;
    // The cut `queryItems` makes, without decoding: `take(key, value)` for each piece in order, both
    // views into `query` (the value empty where the piece has no "=").
    template <typename Take>
    static void forEachQueryPiece(QStringView query, Take take)
    {
        // One scan finds a piece's end and its first "=": pieces are short, a search each costs more.
        const QChar* const q = query.data();
        const qsizetype n = query.size();
        for (qsizetype start = 0; start <= n;) {
            qsizetype eq = -1;
            qsizetype end = start;
            for (; end < n && q[end] != u'&'; ++end)
                if (eq < 0 && q[end] == u'=')
                    eq = end;
            if (end > start && q[start] != u'=')
                take(QStringView(q + start, (eq < 0 ? end : eq) - start),
                     eq < 0 ? QStringView() : QStringView(q + eq + 1, end - eq - 1));
            start = end + 1;
        }
    }

    // This reference with the query replaced by the form encoding of `items` (no query when empty).
    Uri withQueryItems(const UriQueryItems& items) const;
    // The reference written out again, components in their stored (encoded) form.
    QString toString() const;

    // Percent-encoding as for a single URI component: letters, digits and -_.!~*'() stay.
    static QString encodeComponent(const QString& text);
    // Form encoding of a query key or value: letters, digits and -_.*~ stay, a blank becomes "+".
    static QString encodeQueryComponent(const QString& text);
    // Strict percent-decoding: absent on a "%" without two hexadecimal digits or on bytes that are not
    // UTF-8.
    static std::optional<QString> decode(const QString& text, bool plusAsBlank = false);

private:
    QString scheme_;
    bool hasAuthority_ = false;
    QString userInfo_;
    QString host_;
    bool hostIsIpLiteral_ = false;
    std::optional<int> port_;
    QString path_;
    std::optional<QString> query_;
    std::optional<QString> fragment_;
};
