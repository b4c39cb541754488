#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class LasyRenderingState;

// The page factories by route name, so a screen pushes another area's page by name without linking
// against it. The program keeps one, filled at start by every screen area's `registerRoutes()`; a test
// builds its own with the fakes it needs.
class RouteRegistry {
public:
    using Factory = std::function<LasyRenderingState*(const QVariant& args)>;

    // Each name belongs to one area: a second registration of a name is a programming error, reported
    // and refused, so two areas never silently shadow each other.
    bool add(const QString& name, Factory factory);
    bool contains(const QString& name) const { return factories_.contains(name); }
    // A new screen for `name`, none for an unknown name.
    LasyRenderingState* create(const QString& name, const QVariant& args) const;
    QStringList names() const;

private:
    QHash<QString, Factory> factories_;
};
