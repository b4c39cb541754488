#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// A hash that stays the same across runs and builds (qHash is seeded per process), for values that
// are stored or sent.
namespace Fnv1a {

constexpr quint64 kOffsetBasis64 = 14695981039346656037ULL;
constexpr quint64 kPrime64 = 1099511628211ULL;

inline quint64 hash64(QByteArrayView bytes)
{
    quint64 h = kOffsetBasis64;
    for (char c : bytes) {
        h ^= quint8(c);
        h *= kPrime64;
    }
    return h;
}

}  // namespace Fnv1a
