#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

// What a test that runs a part of itself as another user (an unprivileged uid, through setpriv) gives
// that user: copies of this test executable and of the build's programs it starts, in a folder every
// user can enter. The checkout itself may lie where nobody else can (a 0700 home, a `mktemp -d`
// folder). The copy lives as long as the object.
class ReachableCopy {
public:
    // Copies this executable and `programs` (file names in the build's program folder). False, with
    // the reason in `error`, when a copy fails.
    bool make(const QStringList& programs);
    // The copy of this test executable, to run as the other user.
    QString executable() const;
    // Points the copied test at the copied programs (its program folder, for the test paths).
    void addTo(QProcessEnvironment& environment) const;
    QString error;

private:
    QTemporaryDir dir_;
};

}  // namespace test
